/*
 * Checks MorvaneError from three sides: the display text of each variant through a named table,
 * which variant an OpenReadError becomes, and propagation of lower-level errors through
 * MORVANE_TRY and MORVANE_ASSIGN_OR_RETURN. A last test shows that copies share one IoError
 * instead of duplicating it. Helper functions that always fail feed the propagation test, so the
 * conversions run exactly as production code reaches them.
 */
#include "morvane/error/morvane_error.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/result.h"

namespace morvane {
namespace {

// errno 2, reused for the OpenReadError conversion row and shown in the IoError display text.
const IoError ENOENT_ERROR = IoError::from_errno(2);

// Holds the MorvaneError itself rather than its text; to_string runs in the loop.
struct DisplayRow {
  std::string name;
  MorvaneError error;
  std::string expected;
};

TEST(MorvaneErrorTest, EveryVariantHasItsDisplayText) {
  // Index Version{0,19,2,3} makes the expected advice read format 3 and "0.19.x", and VERSION
  // supplies the library format 7.
  const Incompatibility incompatibility =
      Incompatibility::index_mismatch(VERSION, Version{0, 19, 2, 3});
  // LockFailure and DataCorruption have two rows each, covering the with-text and comment-only
  // forms, so the table has more rows than variants.
  const std::vector<DisplayRow> rows = {
      {"OpenDirectoryError",
       MorvaneError(OpenDirectoryError(OpenDirectoryError::DoesNotExist{"/no/such"})),
       "Failed to open the directory: 'DoesNotExist(\"/no/such\")'"},
      {"OpenReadError", MorvaneError(OpenReadError(OpenReadError::FileDoesNotExist{"meta.json"})),
       "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'"},
      {"OpenWriteError", MorvaneError(OpenWriteError(OpenWriteError::FileAlreadyExists{"a.idx"})),
       "Failed to open file for write: 'FileAlreadyExists(\"a.idx\")'"},
      {"IndexAlreadyExists", MorvaneError::IndexAlreadyExists{}, "Index already exists"},
      {"LockFailure without text", MorvaneError::lock_failure(LockError::LockBusy{}),
       "Failed to acquire Lockfile: LockBusy. None"},
      {"LockFailure with text",
       MorvaneError::lock_failure(LockError::LockBusy{}, "Another writer \"holds\" it"),
       "Failed to acquire Lockfile: LockBusy. Some(\"Another writer \\\"holds\\\" it\")"},
      {"IoError", MorvaneError(ENOENT_ERROR),
       "An IO error occurred: 'No such file or directory (os error 2)'"},
      {"DataCorruption with path",
       MorvaneError(DataCorruption(".managed.json", "Managed file cannot be deserialized: x. ")),
       "Data corrupted: 'Data corruption (in file `.managed.json`): Managed file cannot be "
       "deserialized: x. '"},
      {"DataCorruption comment only", MorvaneError(DataCorruption::comment_only("bad block")),
       "Data corrupted: 'Data corruption: bad block'"},
      {"Poisoned", MorvaneError::Poisoned{},
       "A thread holding the locked panicked and poisoned the lock"},
      {"FieldNotFound", MorvaneError::FieldNotFound{"title"}, "The field does not exist: 'title'"},
      {"InvalidArgument", MorvaneError::InvalidArgument{"limit is 0"},
       "An invalid argument was passed: 'limit is 0'"},
      {"ErrorInThread", MorvaneError::ErrorInThread{"worker died"},
       "An error occurred in a thread: 'worker died'"},
      {"IndexBuilderMissingArgument", MorvaneError::IndexBuilderMissingArgument{"schema"},
       "Missing required index builder argument when open/create index: 'schema'"},
      {"SchemaError", MorvaneError::SchemaError{"duplicate field"},
       "Schema error: 'duplicate field'"},
      {"SystemError", MorvaneError::SystemError{"One of the callback panicked."},
       "System error.'One of the callback panicked.'"},
      {"IncompatibleIndex", MorvaneError(incompatibility),
       "Library version: 7, index version: 3. Change morvane to a version compatible with index "
       "format 3 (e.g. 0.19.x) and rebuild your project."},
      {"InternalError", MorvaneError::InternalError{"bad state"}, "Internal error: 'bad state'"},
      {"DeserializeError",
       MorvaneError(DeserializeError{
           IoError::invalid_data("invalid bool value on deserialization, data corrupted")}),
       "Deserialize error: invalid bool value on deserialization, data corrupted"},
  };
  // SCOPED_TRACE labels whichever row fails, since all rows share one EXPECT_EQ.
  for (const DisplayRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.to_string(), row.expected);
  }
  // A new variant changes this count and fails the check, a reminder to give it a display row
  // above.
  EXPECT_EQ(std::variant_size_v<MorvaneError::Variant>, 17u) << "a table row per variant";
}

TEST(MorvaneErrorTest, OpenReadErrorConvertsByCase) {
  const Incompatibility incompatibility =
      Incompatibility::index_mismatch(VERSION, Version{0, 26, 0, 8});
  // incompatible records which MorvaneError variant the input must land in.
  struct Row {
    std::string name;
    OpenReadError input;
    bool incompatible;
  };
  const std::vector<Row> rows = {
      {"incompatibility", OpenReadError::IncompatibleIndex{incompatibility}, true},
      {"missing file", OpenReadError::FileDoesNotExist{"x"}, false},
      {"io error", OpenReadError::wrap_io_error(ENOENT_ERROR, "x"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Implicit conversion through the OpenReadError constructor, the same path MORVANE_TRY takes.
    const MorvaneError error(row.input);
    // Exactly one of the two variants must hold; the incompatibility case must never stay wrapped.
    EXPECT_EQ(error.is<MorvaneError::IncompatibleIndex>(), row.incompatible);
    EXPECT_EQ(error.is<MorvaneError::OpenReadError>(), !row.incompatible);
    if (row.incompatible) {
      // The lifted Incompatibility must compare equal to the one put in.
      EXPECT_EQ(error.get_if<MorvaneError::IncompatibleIndex>()->incompatibility, incompatibility);
    } else {
      // Wrapped cases keep the original error; comparing debug strings checks this without an
      // equality operator on OpenReadError.
      EXPECT_EQ(error.get_if<MorvaneError::OpenReadError>()->error.debug_string(),
                row.input.debug_string());
    }
  }
}

// Always fails, so read_then_add never reaches its addition.
Result<int, OpenReadError> failing_read() {
  return Err(OpenReadError::FileDoesNotExist{"meta.json"});
}
// Always fails with unexpected EOF, whose display text is "failed to fill whole buffer".
Result<void, IoError> failing_io() { return Err(IoError::unexpected_eof()); }

Result<int, MorvaneError> read_then_add() {
  // On error the macro returns early, converting the OpenReadError to MorvaneError; value + 1 is
  // never computed here.
  MORVANE_ASSIGN_OR_RETURN(int value, failing_read());
  return value + 1;
}
Result<void, MorvaneError> io_step() {
  // The IoError result converts through the raw IoError constructor into the IoError variant.
  MORVANE_TRY(failing_io());
  return Ok();
}

TEST(MorvaneErrorTest, TryPropagatesLowerLevelErrors) {
  Result<int, MorvaneError> read = read_then_add();
  // ASSERT stops before error() is read if the call unexpectedly succeeded.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(),
            "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'");

  Result<void, MorvaneError> io = io_step();
  ASSERT_FALSE(io);
  ASSERT_TRUE(io.error().is<MorvaneError::IoError>());
  // The kind survives the conversion, so callers can branch on UnexpectedEof.
  EXPECT_EQ(io.error().get_if<MorvaneError::IoError>()->error.kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(io.error().to_string(), "An IO error occurred: 'failed to fill whole buffer'");
}

// Copies share the IoError rather than duplicating it.
TEST(MorvaneErrorTest, CopiesShareTheIoError) {
  const MorvaneError original(IoError::invalid_data("broken"));
  // Copying is the behaviour under test.
  const MorvaneError copy = original;  // NOLINT: the copy is the point.
  // Compares addresses, not values, so it passes only when both copies point to the same shared
  // IoError.
  EXPECT_EQ(&original.get_if<MorvaneError::IoError>()->error.get(),
            &copy.get_if<MorvaneError::IoError>()->error.get());
}

}  // namespace
}  // namespace morvane
