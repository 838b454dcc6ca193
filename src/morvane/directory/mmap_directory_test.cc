// MmapDirectory specifics: opening, the map cache, temporary files, lock
// files on disk.
#include "morvane/directory/mmap_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/directory/test_util.h"

namespace morvane {
namespace {

using testing::bytes_of;
using testing::read_file;
using testing::TempDir;
using testing::text_of;
using testing::write_file;

// Names are sorted so tests can compare directory contents against a fixed vector whatever the
// iteration order.
std::vector<std::string> entries_of(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Records a test failure with the error's debug text when the open fails.
MmapDirectory open_dir(const std::filesystem::path& path) {
  auto opened = MmapDirectory::open(path);
  EXPECT_TRUE(opened) << opened.error().debug_string();
  return std::move(opened).value();
}

TEST(MmapDirectoryTest, OpenReportsWhyADirectoryCannotBeOpened) {
  TempDir temp;
  std::ofstream(temp.path() / "plain_file") << "x";
  struct Row {
    std::string name;
    std::filesystem::path path;
    std::string expected_debug;
  };
  const std::vector<Row> rows = {
      {"missing", temp.path() / "missing",
       "DoesNotExist(\"" + (temp.path() / "missing").string() + "\")"},
      {"regular file", temp.path() / "plain_file",
       "NotADirectory(\"" + (temp.path() / "plain_file").string() + "\")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = MmapDirectory::open(row.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().debug_string(), row.expected_debug);
  }
  // The explicit length 8 keeps the embedded NUL, where a plain C string would end.
  auto nul = MmapDirectory::open(std::string("bad\0name", 8));
  ASSERT_FALSE(nul);
  // The NUL check runs before any stat, so the error is IoError rather than DoesNotExist.
  EXPECT_TRUE(nul.error().is<OpenDirectoryError::IoError>());
}

TEST(MmapDirectoryTest, RootIsCanonical) {
  TempDir temp;
  std::filesystem::create_directory(temp.path() / "real");
  std::filesystem::create_directory_symlink(temp.path() / "real", temp.path() / "link");
  // Canonicalisation resolves away the symlink, the "." component and the trailing empty
  // component.
  MmapDirectory directory = open_dir(temp.path() / "link" / "." / "");
  const std::filesystem::path expected = std::filesystem::canonical(temp.path() / "real");
  EXPECT_EQ(directory.root(), expected);
  EXPECT_EQ(directory.debug_string(), "MmapDirectory(\"" + expected.string() + "\")");
}

TEST(MmapDirectoryTest, LiveMapsAreSharedAndDroppedMapsRemapped) {
  TempDir temp;
  MmapDirectory directory = open_dir(temp.path());
  write_file(directory, "a.idx", "mapped bytes");
  const std::string full = (directory.root() / "a.idx").string();

  const uint8_t* first_data = nullptr;
  {
    // The first open maps the file (a miss); the second finds the live map (a hit).
    auto first = directory.open_read("a.idx");
    auto second = directory.open_read("a.idx");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    first_data = first->read_bytes()->data();
    EXPECT_EQ(second->read_bytes()->data(), first_data) << "both views share one map";
    MmapCacheInfo info = directory.get_cache_info();
    EXPECT_EQ(info.misses, 1u);
    EXPECT_EQ(info.hits, 1u);
    ASSERT_EQ(info.mmapped.size(), 1u);
    EXPECT_EQ(info.mmapped[0].string(), full);
  }
  // Both views are out of scope here, so the weak entry has expired.
  MmapCacheInfo after_drop = directory.get_cache_info();
  EXPECT_TRUE(after_drop.mmapped.empty()) << "the cache keeps no map alive by itself";

  auto again = directory.open_read("a.idx");
  ASSERT_TRUE(again);
  EXPECT_EQ(text_of(*again->read_bytes()), "mapped bytes");
  // The expired entry cannot serve the reopen, so the file is mapped again: misses go from 1 to 2.
  EXPECT_EQ(directory.get_cache_info().misses, 2u);
}

TEST(MmapDirectoryTest, EmptyFilesAreNotMapped) {
  TempDir temp;
  MmapDirectory directory = open_dir(temp.path());
  write_file(directory, "empty", "");
  auto handle = directory.get_file_handle("empty");
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->len(), 0u);
  MmapCacheInfo info = directory.get_cache_info();
  // No miss is counted because the zero-length branch returns before mapping.
  EXPECT_EQ(info.misses, 0u);
  EXPECT_TRUE(info.mmapped.empty());
}

TEST(MmapDirectoryTest, ReplacedPathIsNotServedFromAnOldMap) {
  TempDir temp;
  MmapDirectory directory = open_dir(temp.path());
  write_file(directory, "x.del", "old");
  auto old_view = directory.open_read("x.del");
  ASSERT_TRUE(old_view);
  // The delete evicts the entry while old_view still holds the map, so the next open must map the
  // new file.
  ASSERT_TRUE(directory.delete_file("x.del"));
  write_file(directory, "x.del", "new!");
  EXPECT_EQ(read_file(directory, "x.del"), "new!");
  EXPECT_EQ(text_of(*old_view->read_bytes()), "old") << "the old view keeps its map";

  // atomic_write also evicts, so the following read maps the replacement rather than the "new!"
  // file.
  ASSERT_TRUE(directory.atomic_write("x.del", bytes_of("atomic")));
  EXPECT_EQ(read_file(directory, "x.del"), "atomic");
}

TEST(MmapDirectoryTest, AtomicWriteLeavesOnlyTheTarget) {
  TempDir temp;
  MmapDirectory directory = open_dir(temp.path());
  for (int round = 0; round < 5; ++round) {
    const std::string content = "round " + std::to_string(round);
    ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of(content)));
    EXPECT_EQ(text_of(directory.atomic_read("meta.json").value()), content);
  }
  // Only the target remains, showing the temporary files of all five replacements were renamed or
  // removed.
  EXPECT_EQ(entries_of(temp.path()), std::vector<std::string>{"meta.json"});
}

TEST(MmapDirectoryTest, AtomicWriteFailsCleanlyWithoutParentOrTarget) {
  TempDir temp;
  MmapDirectory directory = open_dir(temp.path());
  // "/" yields a full path with no parent, which hits the InvalidInput branch before
  // atomic_replace runs.
  auto no_parent = directory.atomic_write("/", bytes_of("x"));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(no_parent.error().message(), "Path {:?} does not have parent directory.");

  // The target cannot be replaced (it is a non-empty directory): the
  // temporary file must not be left behind.
  std::filesystem::create_directory(temp.path() / "occupied");
  std::ofstream(temp.path() / "occupied" / "inside") << "x";
  auto blocked = directory.atomic_write("occupied", bytes_of("x"));
  EXPECT_FALSE(blocked);
  // Only "occupied" is listed, so the temporary file made for the failed replace was removed.
  EXPECT_EQ(entries_of(temp.path()), std::vector<std::string>{"occupied"});

  auto missing_parent = directory.atomic_write("no_such_dir/meta.json", bytes_of("x"));
  EXPECT_FALSE(missing_parent);
  // The parent does not exist, so a step inside atomic_replace fails with NotFound.
  EXPECT_EQ(missing_parent.error().kind(), IoErrorKind::NotFound);
}

TEST(MmapDirectoryTest, LockFileStaysOnDiskAfterRelease) {
  TempDir temp;
  MmapDirectory directory = open_dir(temp.path());
  {
    auto lock = directory.acquire_lock(INDEX_WRITER_LOCK);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(std::filesystem::exists(temp.path() / ".morvane-writer.lock"));
  }
  EXPECT_TRUE(std::filesystem::exists(temp.path() / ".morvane-writer.lock"));
  // The second acquire succeeds because destroying the first HeldLock closed its descriptor.
  EXPECT_TRUE(directory.acquire_lock(INDEX_WRITER_LOCK)) << "released although the file stays";
}

TEST(MmapDirectoryTest, NewFilesGetPermissionsFromTheProcessMask) {
  TempDir temp;
  MmapDirectory directory = open_dir(temp.path());
  // A umask of 022 takes write permission for group and others off the requested 0666, giving
  // 0644; the old mask is restored right after the write.
  const mode_t mask = ::umask(022);
  write_file(directory, "perm", "x");
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((temp.path() / "perm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(MmapDirectoryTest, ClosedWriterRejectsFurtherUse) {
  TempDir temp;
  MmapDirectory directory = open_dir(temp.path());
  auto writer = directory.open_write_unbuffered("w");
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->write_all(std::string_view("data")));
  // terminate consumes the writer through a move; the next line checks that further writes are
  // refused.
  ASSERT_TRUE(std::move(**writer).terminate());
  EXPECT_FALSE((*writer)->write_all(std::string_view("more")));
  EXPECT_EQ(read_file(directory, "w"), "data");
}

TEST(MmapDirectoryTest, TempDirectoryGoesWithTheLastHandle) {
  std::filesystem::path root;
  {
    auto created = MmapDirectory::create_from_tempdir();
    ASSERT_TRUE(created) << created.error().debug_string();
    root = created->root();
    std::unique_ptr<Directory> clone = created->box_clone();
    write_file(*clone, "f", "x");
    // created, clone and moved all share one Inner, so the directory is removed only after all
    // three go at the end of the block.
    MmapDirectory moved = std::move(*created);
    EXPECT_TRUE(std::filesystem::exists(root / "f"));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(MmapDirectoryTest, MemoryAdviceDoesNotChangeWhatIsRead) {
  TempDir temp;
  // Random advice only changes the madvise call on new maps; the bytes read are the same.
  auto directory = MmapDirectory::open_with_madvice(temp.path(), MemoryAdvice::Random);
  ASSERT_TRUE(directory);
  write_file(*directory, "r", "random access");
  EXPECT_EQ(read_file(*directory, "r"), "random access");
}

}  // namespace
}  // namespace morvane
