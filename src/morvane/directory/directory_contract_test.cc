// The Directory contract, run against every implementation.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/directory/mmap_directory.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/directory/test_util.h"

namespace morvane {
namespace {

using testing::bytes_of;
using testing::read_file;
using testing::TempDir;
using testing::text_of;
using testing::wait_until;
using testing::write_file;

// A named factory for one Directory implementation; it receives the temporary root, which the
// in-memory kind ignores.
struct DirectoryKind {
  std::string name;
  std::function<std::unique_ptr<Directory>(const std::filesystem::path&)> make;
};

std::string kind_name(const ::testing::TestParamInfo<DirectoryKind>& info) {
  return info.param.name;
}

const DirectoryKind RAM{"Ram", [](const std::filesystem::path&) -> std::unique_ptr<Directory> {
                          return std::make_unique<RamDirectory>();
                        }};
// On an open failure the factory records it and returns null, and SetUp's ASSERT_NE then stops the
// test.
const DirectoryKind MMAP{"Mmap",
                         [](const std::filesystem::path& root) -> std::unique_ptr<Directory> {
                           auto opened = MmapDirectory::open(root);
                           if (!opened) {
                             ADD_FAILURE() << opened.error().debug_string();
                             return nullptr;
                           }
                           return std::make_unique<MmapDirectory>(std::move(*opened));
                         }};

class DirectoryContractTest : public ::testing::TestWithParam<DirectoryKind> {
 protected:
  void SetUp() override {
    directory_ = GetParam().make(temp_.path());
    ASSERT_NE(directory_, nullptr);
  }

  // temp_ is declared before directory_, so the directory is built after the temporary root exists
  // and destroyed before the root is removed.
  TempDir temp_;
  std::unique_ptr<Directory> directory_;
};

// Content longer than WRITE_BUFFER_SIZE makes the buffered writer pass some bytes straight through
// as well as through its buffer.
TEST_P(DirectoryContractTest, WrittenFileReadsBackAfterTermination) {
  // Larger than the write buffer, so it crosses the buffered path and the
  // direct path.
  std::string content;
  for (int i = 0; i < 3000; ++i) content += std::to_string(i) + ",";
  ASSERT_GT(content.size(), Directory::WRITE_BUFFER_SIZE);
  write_file(*directory_, "segment.idx", content);

  EXPECT_EQ(read_file(*directory_, "segment.idx"), content);
  auto handle = directory_->get_file_handle("segment.idx");
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->len(), content.size());
  auto whole = directory_->atomic_read("segment.idx");
  ASSERT_TRUE(whole);
  EXPECT_EQ(text_of(*whole), content);
  EXPECT_EQ(directory_->exists("segment.idx").value_or(false), true);
}

// The refusal names the path it refused, and the existing bytes stay as they were.
TEST_P(DirectoryContractTest, OpenWriteRefusesAnExistingFileAndLeavesItUntouched) {
  write_file(*directory_, "a.store", "old content");
  auto again = directory_->open_write("a.store");
  ASSERT_FALSE(again);
  ASSERT_TRUE(again.error().is<OpenWriteError::FileAlreadyExists>());
  EXPECT_EQ(again.error().get_if<OpenWriteError::FileAlreadyExists>()->path, "a.store");
  EXPECT_EQ(read_file(*directory_, "a.store"), "old content");
}

// A zero-byte file must open, read and atomic_read as empty, not fail.
TEST_P(DirectoryContractTest, EmptyFileOpensWithLengthZero) {
  write_file(*directory_, "empty.pos", "");
  auto slice = directory_->open_read("empty.pos");
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->len(), 0u);
  auto bytes = slice->read_bytes();
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->is_empty());
  auto whole = directory_->atomic_read("empty.pos");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->empty());
}

// Each row runs one operation on a missing name and checks for that operation's FileDoesNotExist;
// exists, in contrast, succeeds and returns false.
TEST_P(DirectoryContractTest, MissingFilesGiveFileDoesNotExist) {
  struct Row {
    std::string operation;
    std::function<bool()> is_file_does_not_exist;
  };
  const Directory& dir = *directory_;
  const std::vector<Row> rows = {
      {"get_file_handle",
       [&] {
         auto r = dir.get_file_handle("nope");
         return !r && r.error().is<OpenReadError::FileDoesNotExist>();
       }},
      {"open_read",
       [&] {
         auto r = dir.open_read("nope");
         return !r && r.error().is<OpenReadError::FileDoesNotExist>();
       }},
      {"atomic_read",
       [&] {
         auto r = dir.atomic_read("nope");
         return !r && r.error().is<OpenReadError::FileDoesNotExist>();
       }},
      {"delete_file",
       [&] {
         auto r = dir.delete_file("nope");
         return !r && r.error().is<DeleteError::FileDoesNotExist>();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation);
    EXPECT_TRUE(row.is_file_does_not_exist());
  }
  auto exists = dir.exists("nope");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
}

// A slice opened before delete_file keeps the old bytes, while the name itself is gone for exists
// and for new opens.
TEST_P(DirectoryContractTest, DeletedFileStaysReadableThroughOpenViews) {
  write_file(*directory_, "doomed.term", "still here");
  auto slice = directory_->open_read("doomed.term");
  ASSERT_TRUE(slice);
  ASSERT_TRUE(directory_->delete_file("doomed.term"));
  EXPECT_FALSE(directory_->exists("doomed.term").value_or(true));
  auto bytes = slice->read_bytes();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(text_of(*bytes), "still here");
  EXPECT_TRUE(directory_->open_read("doomed.term").error().is<OpenReadError::FileDoesNotExist>());
}

// Each write replaces the whole content, including a shorter one and an empty one, so nothing from
// the longer first version survives.
TEST_P(DirectoryContractTest, AtomicWriteReplacesTheWholeContent) {
  ASSERT_TRUE(directory_->atomic_write("meta.json", bytes_of("first version, long")));
  EXPECT_EQ(text_of(directory_->atomic_read("meta.json").value()), "first version, long");
  ASSERT_TRUE(directory_->atomic_write("meta.json", bytes_of("v2")));
  EXPECT_EQ(text_of(directory_->atomic_read("meta.json").value()), "v2");
  ASSERT_TRUE(directory_->atomic_write("meta.json", bytes_of("")));
  EXPECT_TRUE(directory_->atomic_read("meta.json").value().empty());
  EXPECT_TRUE(directory_->sync_directory());
}

// Walks the lock lifecycle: busy while held, another lock name independent, freed by release(),
// kept by a moved HeldLock, and freed when that HeldLock is destroyed.
TEST_P(DirectoryContractTest, NonBlockingLockExcludesUntilReleased) {
  auto first = directory_->acquire_lock(INDEX_WRITER_LOCK);
  ASSERT_TRUE(first) << first.error().debug_string();
  EXPECT_TRUE(first->is_held());

  auto second = directory_->acquire_lock(INDEX_WRITER_LOCK);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is<LockError::LockBusy>());

  // Another lock file is independent.
  auto meta = directory_->acquire_lock(META_LOCK);
  EXPECT_TRUE(meta);

  first->release();
  auto third = directory_->acquire_lock(INDEX_WRITER_LOCK);
  EXPECT_TRUE(third) << "released by release()";
  {
    // Moving the HeldLock keeps the lock held; it is freed only when moved is destroyed at the end
    // of the block.
    HeldLock moved = std::move(*third);
    EXPECT_FALSE(directory_->acquire_lock(INDEX_WRITER_LOCK));
  }
  EXPECT_TRUE(directory_->acquire_lock(INDEX_WRITER_LOCK)) << "released by destruction";
}

// META_LOCK taken a second time waits for the holder rather than failing with LockBusy; the
// std::jthread joins on destruction, so the waiter always finishes within the test.
TEST_P(DirectoryContractTest, BlockingLockWaitsForTheHolder) {
  auto held = directory_->acquire_lock(META_LOCK);
  ASSERT_TRUE(held);

  std::atomic<bool> acquired{false};
  std::jthread waiter([&] {
    auto lock = directory_->acquire_lock(META_LOCK);
    EXPECT_TRUE(lock);
    acquired = true;
  });
  // The waiter must still be blocked a while later (this checks an absence,
  // it does not synchronise anything).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired.load());

  held->release();
  // wait_until polls until the waiter has acquired the lock after release, so the check does not
  // depend on a fixed delay.
  EXPECT_TRUE(wait_until([&] { return acquired.load(); }));
}

// A clone sees files written through it, competes for the same locks and reports the same debug
// string.
TEST_P(DirectoryContractTest, ClonesShareTheDirectory) {
  std::unique_ptr<Directory> clone = directory_->box_clone();
  write_file(*clone, "from_clone", "shared");
  EXPECT_EQ(read_file(*directory_, "from_clone"), "shared");
  auto lock = clone->acquire_lock(INDEX_WRITER_LOCK);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(directory_->acquire_lock(INDEX_WRITER_LOCK));
  EXPECT_EQ(clone->debug_string(), directory_->debug_string());
}

// Bytes flushed before the writer is dropped unterminated are readable, and the file keeps
// existing.
TEST_P(DirectoryContractTest, UnterminatedWriterKeepsFlushedBytes) {
  auto writer = directory_->open_write("partial");
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->write_all(std::string_view("abc")));
  ASSERT_TRUE((*writer)->flush());
  EXPECT_EQ(read_file(*directory_, "partial"), "abc");
  writer->reset();
  EXPECT_TRUE(directory_->exists("partial").value_or(false));
}

// Every contract test runs once per implementation, named Ram and Mmap through kind_name.
INSTANTIATE_TEST_SUITE_P(AllDirectories, DirectoryContractTest, ::testing::Values(RAM, MMAP),
                         kind_name);

}  // namespace
}  // namespace morvane
