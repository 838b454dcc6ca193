/*
 * Renders each directory error class as its variant name followed by the values it carries. That
 * text is what MorvaneError display messages embed. Every debug_string dispatches with std::visit
 * over an Overloaded set of lambdas, one per alternative, so adding an alternative without a
 * lambda stops compilation. Paths go through debug_path and I/O errors through their debug form,
 * so any escaping stays in those helpers.
 */
#include "morvane/error/directory_error.h"

#include "morvane/error/debug_format.h"
#include "morvane/error/variant_util.h"

namespace morvane {
namespace {

// Builds the struct-like form shared by every IoError alternative that carries a path; only the
// field name differs, e.g. "IoError { io_error: Os { .. }, filepath: \"x\" }".
std::string io_error_with_path(const SharedIoError& error, std::string_view field,
                               const std::filesystem::path& path) {
  return "IoError { io_error: " + error.debug_string() + ", " + std::string(field) + ": " +
         debug_path(path) + " }";
}

}  // namespace

std::string OpenDirectoryError::debug_string() const {
  // std::visit needs every lambda to return the same type; the string concatenations all yield
  // std::string.
  return std::visit(
      detail::Overloaded{
          [](const DoesNotExist& e) { return "DoesNotExist(" + debug_path(e.path) + ")"; },
          [](const NotADirectory& e) { return "NotADirectory(" + debug_path(e.path) + ")"; },
          [](const FailedToCreateTempDir& e) {
            return "FailedToCreateTempDir(" + e.io_error.debug_string() + ")";
          },
          [](const IoError& e) {
            // Only the directory variant names its path field directory_path; the file-level
            // errors pass "filepath".
            return io_error_with_path(e.io_error, "directory_path", e.directory_path);
          },
      },
      variant());
}

std::string OpenReadError::debug_string() const {
  return std::visit(
      detail::Overloaded{
          [](const FileDoesNotExist& e) { return "FileDoesNotExist(" + debug_path(e.path) + ")"; },
          [](const IoError& e) { return io_error_with_path(e.io_error, "filepath", e.filepath); },
          [](const IncompatibleIndex& e) {
            // Nests the Incompatibility debug form, e.g. "IncompatibleIndex(IndexMismatch {
            // library_version: .. })".
            return "IncompatibleIndex(" + e.incompatibility.debug_string() + ")";
          },
      },
      variant());
}

std::string OpenWriteError::debug_string() const {
  return std::visit(
      detail::Overloaded{
          [](const FileAlreadyExists& e) {
            return "FileAlreadyExists(" + debug_path(e.path) + ")";
          },
          [](const IoError& e) { return io_error_with_path(e.io_error, "filepath", e.filepath); },
      },
      variant());
}

std::string DeleteError::debug_string() const {
  return std::visit(
      detail::Overloaded{
          [](const FileDoesNotExist& e) { return "FileDoesNotExist(" + debug_path(e.path) + ")"; },
          [](const IoError& e) { return io_error_with_path(e.io_error, "filepath", e.filepath); },
      },
      variant());
}

std::string LockError::debug_string() const {
  // LockError's IoError has no path, so it uses the tuple form "IoError(..)" instead of
  // io_error_with_path. The LockBusy literal is wrapped in std::string to match the other lambda's
  // return type.
  return std::visit(
      detail::Overloaded{
          [](const LockBusy&) { return std::string("LockBusy"); },
          [](const IoError& e) { return "IoError(" + e.io_error.debug_string() + ")"; },
      },
      variant());
}

}  // namespace morvane
