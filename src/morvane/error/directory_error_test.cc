/*
 * Pins the exact debug text of every directory error alternative, and of DataCorruption, through
 * one table of name, rendered and expected strings. A second test checks how debug_quote escapes
 * control characters and how optional text renders. A third checks that is and get_if pick the
 * stored alternative. The expected strings are the contract that MorvaneError messages embed, so a
 * rendering change shows up here.
 */
#include "morvane/error/directory_error.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/error/data_corruption.h"
#include "morvane/error/debug_format.h"

namespace morvane {
namespace {

// errno 2 is the shared I/O error of the table, and ENOENT_DEBUG is its debug form; each IoError
// row expects it verbatim inside the wrapper.
const IoError ENOENT_ERROR = IoError::from_errno(2);
const std::string ENOENT_DEBUG =
    "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";

// One table row: a label for failure traces, the produced text, and the text it must equal.
struct DebugRow {
  std::string name;
  std::string rendered;
  std::string expected;
};

TEST(DirectoryErrorTest, DebugRenderingIsVariantThenValues) {
  // VERSION renders as 0.25.0 with format 7 in the expected string below, while the index side is
  // 1.2.3 with format 9, so both Version debug forms appear in full.
  const Incompatibility incompatibility =
      Incompatibility::index_mismatch(VERSION, Version{1, 2, 3, 9});
  const std::vector<DebugRow> rows = {
      {"OpenDirectoryError::DoesNotExist",
       OpenDirectoryError(OpenDirectoryError::DoesNotExist{"/a"}).debug_string(),
       "DoesNotExist(\"/a\")"},
      {"OpenDirectoryError::NotADirectory",
       OpenDirectoryError(OpenDirectoryError::NotADirectory{"/a/f"}).debug_string(),
       "NotADirectory(\"/a/f\")"},
      {"OpenDirectoryError::FailedToCreateTempDir",
       OpenDirectoryError(OpenDirectoryError::FailedToCreateTempDir{ENOENT_ERROR}).debug_string(),
       "FailedToCreateTempDir(" + ENOENT_DEBUG + ")"},
      {"OpenDirectoryError::IoError",
       OpenDirectoryError(OpenDirectoryError::IoError{ENOENT_ERROR, "/a"}).debug_string(),
       "IoError { io_error: " + ENOENT_DEBUG + ", directory_path: \"/a\" }"},
      {"OpenReadError::FileDoesNotExist",
       OpenReadError(OpenReadError::FileDoesNotExist{"meta.json"}).debug_string(),
       "FileDoesNotExist(\"meta.json\")"},
      {"OpenReadError::IoError", OpenReadError::wrap_io_error(ENOENT_ERROR, "x.idx").debug_string(),
       "IoError { io_error: " + ENOENT_DEBUG + ", filepath: \"x.idx\" }"},
      {"OpenReadError::IncompatibleIndex",
       OpenReadError(OpenReadError::IncompatibleIndex{incompatibility}).debug_string(),
       "IncompatibleIndex(IndexMismatch { library_version: Version { major: 0, minor: 25, patch: "
       "0, index_format_version: 7 }, index_version: Version { major: 1, minor: 2, patch: 3, "
       "index_format_version: 9 } })"},
      {"OpenWriteError::FileAlreadyExists",
       OpenWriteError(OpenWriteError::FileAlreadyExists{"a"}).debug_string(),
       "FileAlreadyExists(\"a\")"},
      {"OpenWriteError::IoError", OpenWriteError::wrap_io_error(ENOENT_ERROR, "a").debug_string(),
       "IoError { io_error: " + ENOENT_DEBUG + ", filepath: \"a\" }"},
      {"DeleteError::FileDoesNotExist",
       DeleteError(DeleteError::FileDoesNotExist{"a"}).debug_string(), "FileDoesNotExist(\"a\")"},
      {"DeleteError::IoError", DeleteError(DeleteError::IoError{ENOENT_ERROR, "a"}).debug_string(),
       "IoError { io_error: " + ENOENT_DEBUG + ", filepath: \"a\" }"},
      {"LockError::LockBusy", LockError(LockError::LockBusy{}).debug_string(), "LockBusy"},
      {"LockError::IoError", LockError(LockError::IoError{ENOENT_ERROR}).debug_string(),
       "IoError(" + ENOENT_DEBUG + ")"},
      {"DataCorruption", DataCorruption("meta.json", "bad").debug_string(),
       "Data corruption (in file `meta.json`): bad"},
      {"path needing escapes",
       OpenReadError(OpenReadError::FileDoesNotExist{"we\"ird\\\n"}).debug_string(),
       "FileDoesNotExist(\"we\\\"ird\\\\\\n\")"},
  };
  // All rows share a single EXPECT_EQ, so SCOPED_TRACE attaches the row name to any failure
  // report.
  for (const DebugRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.rendered, row.expected);
  }
}

TEST(DirectoryErrorTest, DebugQuoteEscapesControlCharacters) {
  // The length argument keeps the embedded NUL; a plain literal would stop the string at 'a'. The
  // NUL is expected as \0.
  EXPECT_EQ(debug_quote(std::string("a\0b", 3)), "\"a\\0b\"");
  EXPECT_EQ(debug_quote("\x1b[0m\t"), "\"\\u{1b}[0m\\t\"");
  // Non-ASCII UTF-8 bytes pass through unescaped.
  EXPECT_EQ(debug_quote("h\xc3\xa9"), "\"h\xc3\xa9\"") << "UTF-8 is kept";
  EXPECT_EQ(debug_optional_text(std::nullopt), "None");
  EXPECT_EQ(debug_optional_text("x"), "Some(\"x\")");
}

// Implicit conversion from a tag lets each error be initialised directly from its tag struct.
TEST(DirectoryErrorTest, AccessorsSelectTheVariant) {
  const LockError busy = LockError::LockBusy{};
  EXPECT_TRUE(busy.is<LockError::LockBusy>());
  // get_if returns nullptr for an alternative that is not stored, instead of throwing.
  EXPECT_EQ(busy.get_if<LockError::IoError>(), nullptr);

  const DeleteError missing = DeleteError::FileDoesNotExist{"gone"};
  // ASSERT stops the test on null before the next line dereferences the pointer.
  ASSERT_NE(missing.get_if<DeleteError::FileDoesNotExist>(), nullptr);
  EXPECT_EQ(missing.get_if<DeleteError::FileDoesNotExist>()->path, "gone");

  const OpenWriteError io = OpenWriteError::wrap_io_error(ENOENT_ERROR, "f");
  ASSERT_NE(io.get_if<OpenWriteError::IoError>(), nullptr);
  // get() exposes the wrapped IoError, so wrap_io_error is checked to keep the original value.
  EXPECT_EQ(io.get_if<OpenWriteError::IoError>()->io_error.get(), ENOENT_ERROR);
}

}  // namespace
}  // namespace morvane
