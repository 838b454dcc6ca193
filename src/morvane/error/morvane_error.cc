/*
 * Converts lower-level failures into MorvaneError and renders its display text. The constructors
 * pick the variant, and to_string visits it, with one lambda per alternative, to build the message
 * clients see. A shared I/O error keeps its existing shared reference, while a raw one gets a new
 * one. The exact texts are pinned row by row in morvane_error_test.
 */
#include "morvane/error/morvane_error.h"

#include "morvane/error/debug_format.h"

namespace morvane {

MorvaneError::MorvaneError(morvane::OpenDirectoryError e) : v_(OpenDirectoryError{std::move(e)}) {}

// Checking is<> first guarantees that get_if is non-null. The incompatibility is copied out and
// lifted to the top-level IncompatibleIndex, so callers see one variant whether it came from a
// file open or directly. Every other case stays wrapped as OpenReadError.
MorvaneError::MorvaneError(morvane::OpenReadError e)
    : v_(e.is<morvane::OpenReadError::IncompatibleIndex>()
             ? Variant(IncompatibleIndex{
                   e.get_if<morvane::OpenReadError::IncompatibleIndex>()->incompatibility})
             : Variant(OpenReadError{std::move(e)})) {}

MorvaneError::MorvaneError(morvane::OpenWriteError e) : v_(OpenWriteError{std::move(e)}) {}

// A raw IoError gets a fresh shared allocation here; copies of the resulting MorvaneError then
// share it.
MorvaneError::MorvaneError(morvane::IoError e) : v_(IoError{SharedIoError(std::move(e))}) {}

// An already shared error keeps its reference, so no new IoError is made.
MorvaneError::MorvaneError(SharedIoError e) : v_(IoError{std::move(e)}) {}

MorvaneError::MorvaneError(morvane::DataCorruption e) : v_(DataCorruption{std::move(e)}) {}

MorvaneError::MorvaneError(Incompatibility e) : v_(IncompatibleIndex{e}) {}

MorvaneError::MorvaneError(morvane::DeserializeError e) : v_(DeserializeError{std::move(e)}) {}

// text defaults to nullopt, which to_string renders as "None".
MorvaneError MorvaneError::lock_failure(morvane::LockError error, std::optional<std::string> text) {
  return LockFailure{std::move(error), std::move(text)};
}

std::string MorvaneError::to_string() const {
  // Directory errors and DataCorruption embed their debug forms inside quotes. IoError and
  // DeserializeError use the I/O error's display form, e.g. "No such file or directory (os error
  // 2)". LockFailure is unquoted and appends ". " plus None or Some("...").
  return std::visit(
      detail::Overloaded{
          [](const OpenDirectoryError& e) {
            return "Failed to open the directory: '" + e.error.debug_string() + "'";
          },
          [](const OpenReadError& e) {
            return "Failed to open file for read: '" + e.error.debug_string() + "'";
          },
          [](const OpenWriteError& e) {
            return "Failed to open file for write: '" + e.error.debug_string() + "'";
          },
          [](const IndexAlreadyExists&) { return std::string("Index already exists"); },
          [](const LockFailure& e) {
            // Example: LockBusy with no text gives "Failed to acquire Lockfile: LockBusy. None".
            return "Failed to acquire Lockfile: " + e.error.debug_string() + ". " +
                   debug_optional_text(e.text);
          },
          [](const IoError& e) { return "An IO error occurred: '" + e.error.to_string() + "'"; },
          [](const DataCorruption& e) {
            return "Data corrupted: '" + e.error.debug_string() + "'";
          },
          [](const Poisoned&) {
            // Lambdas returning only a literal wrap it in std::string so that all visitor branches
            // share one return type, as std::visit requires.
            return std::string("A thread holding the locked panicked and poisoned the lock");
          },
          [](const FieldNotFound& e) { return "The field does not exist: '" + e.name + "'"; },
          [](const InvalidArgument& e) {
            return "An invalid argument was passed: '" + e.text + "'";
          },
          [](const ErrorInThread& e) { return "An error occurred in a thread: '" + e.text + "'"; },
          [](const IndexBuilderMissingArgument& e) {
            // The argument name is quoted; for "schema" the result ends in "open/create index:
            // 'schema'".
            return "Missing required index builder argument when open/create index: '" + e.name +
                   "'";
          },
          [](const SchemaError& e) { return "Schema error: '" + e.text + "'"; },
          [](const SystemError& e) { return "System error.'" + e.text + "'"; },
          [](const IncompatibleIndex& e) { return e.incompatibility.to_string(); },
          [](const InternalError& e) { return "Internal error: '" + e.text + "'"; },
          [](const DeserializeError& e) { return "Deserialize error: " + e.error.to_string(); },
      },
      v_);
}

}  // namespace morvane
