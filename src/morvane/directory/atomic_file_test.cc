// atomic_replace: step order, temporary file naming and clean-up on failure.
#include "morvane/directory/atomic_file.h"

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/directory/test_util.h"

namespace morvane {
namespace {

using testing::bytes_of;
using testing::TempDir;

// Records every directory sync and rename, and fails the one it is told to.
class RecordingCalls final : public FileSystemCalls {
 public:
  // The call is logged before deciding, so fail_step is compared with this call's 1-based
  // position. A call that does not fail still performs the real sync.
  IoResult sync_directory(const std::filesystem::path& dir) override {
    log.push_back("sync " + dir.string());
    if (fail_step == log.size()) return Err(IoError(IoErrorKind::Other, "injected sync failure"));
    return FileSystemCalls::sync_directory(dir);
  }
  IoResult rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    log.push_back("rename " + to.string());
    // The temporary file's name and directory are captured from the rename source, the only place
    // atomic_replace exposes them.
    temp_name = from.filename().string();
    temp_parent = from.parent_path();
    if (fail_step == log.size()) return Err(IoError(IoErrorKind::Other, "injected rename failure"));
    return FileSystemCalls::rename(from, to);
  }

  std::vector<std::string> log;
  size_t fail_step = 0;  // 1-based position in `log` that fails; 0: none.
  std::string temp_name;
  std::filesystem::path temp_parent;
};

std::string content_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts every directory entry, temporary files included, so a count of 1 means only the target
// remains.
size_t entry_count(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicReplaceTest, SyncsTheDirectoryBeforeAndAfterTheRename) {
  TempDir temp;
  const std::filesystem::path target = temp.path() / "meta.json";
  RecordingCalls calls;
  ASSERT_TRUE(atomic_replace(target, bytes_of("{\"opstamp\":1}"), calls));
  const std::string dir = temp.path().string();
  // Exactly three calls, in this order: directory sync, rename onto the target, directory sync.
  EXPECT_EQ(calls.log,
            (std::vector<std::string>{"sync " + dir, "rename " + target.string(), "sync " + dir}));
  EXPECT_EQ(content_of(target), "{\"opstamp\":1}");
  EXPECT_EQ(calls.temp_parent, temp.path()) << "the temporary file sits next to the target";
  // 10 characters: the 4-character ".tmp" prefix followed by 6 alphanumerics.
  ASSERT_EQ(calls.temp_name.size(), 10u) << calls.temp_name;
  EXPECT_EQ(calls.temp_name.substr(0, 4), ".tmp");
  EXPECT_TRUE(std::all_of(calls.temp_name.begin() + 4, calls.temp_name.end(), [](unsigned char c) {
    return std::isalnum(c) != 0;
  })) << calls.temp_name;
  EXPECT_EQ(entry_count(temp.path()), 1u);
}

TEST(AtomicReplaceTest, FailuresKeepTheOldContentOrReportTheUnsyncedRename) {
  struct Row {
    std::string name;
    size_t fail_step;
    std::string expected_content;
    std::string expected_message;
  };
  // fail_step 1 and 2 stop before the target changes, so it keeps "old". At step 3 the rename has
  // already happened, so "new" is in place but an error is still returned.
  const std::vector<Row> rows = {
      {"sync before rename fails", 1, "old", "injected sync failure"},
      {"rename fails", 2, "old", "injected rename failure"},
      // The rename happened, but its durability is not known: the caller
      // must hear about it.
      {"sync after rename fails", 3, "new", "injected sync failure"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir temp;
    const std::filesystem::path target = temp.path() / "meta.json";
    std::ofstream(target) << "old";
    RecordingCalls calls;
    calls.fail_step = row.fail_step;
    IoResult result = atomic_replace(target, bytes_of("new"), calls);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), row.expected_message);
    EXPECT_EQ(content_of(target), row.expected_content);
    EXPECT_EQ(entry_count(temp.path()), 1u) << "no temporary file is left behind";
  }
}

TEST(AtomicReplaceTest, CreatesAMissingTarget) {
  TempDir temp;
  // This target does not exist yet, so the rename creates it.
  const std::filesystem::path target = temp.path() / ".managed.json";
  ASSERT_TRUE(atomic_replace(target, bytes_of("[]\n")));
  EXPECT_EQ(content_of(target), "[]\n");
}

TEST(AtomicReplaceTest, LeftoverTemporaryFilesAreRemovedAndNothingElse) {
  TempDir temp;
  const std::filesystem::path dir = temp.path() / "index";
  std::filesystem::create_directory(dir);
  RecordingCalls calls;
  ASSERT_TRUE(atomic_replace(dir / "meta.json", bytes_of("{}"), calls));
  // Checks the generator's real output against the matcher, so that the two stay in step.
  ASSERT_TRUE(is_atomic_replace_temp_name(calls.temp_name)) << calls.temp_name;

  auto write = [](const std::filesystem::path& path) { std::ofstream(path) << "x"; };
  // The renamed temporary name is free again, so it is recreated here as a leftover, together with
  // two other names of the right form, one of them all digits.
  const std::vector<std::string> leftovers = {calls.temp_name, ".tmpAbC123", ".tmp000000"};
  for (const std::string& name : leftovers) write(dir / name);
  // Each kept name breaks one rule: 9 or 11 characters, a '-' outside the alphabet, no leading
  // dot, or an upper-case prefix.
  const std::vector<std::string> kept = {"meta.json", ".tmpAbC12", ".tmpAbC1234", ".tmpAb-123",
                                         "tmpAbC1234", ".TMPAbC123"};
  for (const std::string& name : kept) write(dir / name);
  // A link and a directory of the temporary form are not ours to remove,
  // and the file the link names stays.
  write(temp.path() / "outside");
  std::filesystem::create_symlink(temp.path() / "outside", dir / ".tmpLink01");
  std::filesystem::create_directory(dir / ".tmpDir001");

  auto removed = remove_atomic_replace_leftovers(dir);
  ASSERT_TRUE(removed);
  // Only the three regular files are counted; the link and the directory are skipped.
  EXPECT_EQ(*removed, leftovers.size());
  for (const std::string& name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".tmpLink01"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".tmpDir001"));
  EXPECT_EQ(content_of(temp.path() / "outside"), "x");

  // A missing directory makes the iterator fail, so an error is returned.
  EXPECT_FALSE(remove_atomic_replace_leftovers(temp.path() / "missing"));
}

}  // namespace
}  // namespace morvane
