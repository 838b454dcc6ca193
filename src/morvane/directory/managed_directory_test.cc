// ManagedDirectory over every inner directory: the managed list, footers on
// write, and garbage collection.
#include "morvane/directory/managed_directory.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/directory/mmap_directory.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/directory/test_util.h"

namespace morvane {
namespace {

using testing::bytes_of;
using testing::InstrumentedDirectory;
using testing::read_file;
using testing::TempDir;
using testing::text_of;
using testing::write_file;

using PathSet = std::set<std::filesystem::path>;

// One way to build the inner directory. `make` receives the fixture's temporary directory, which
// only the mmap kind uses.
struct InnerKind {
  std::string name;
  std::function<std::unique_ptr<Directory>(const std::filesystem::path&)> make;
};

const InnerKind RAM{"Ram", [](const std::filesystem::path&) -> std::unique_ptr<Directory> {
                      return std::make_unique<RamDirectory>();
                    }};
const InnerKind MMAP{"Mmap", [](const std::filesystem::path& root) -> std::unique_ptr<Directory> {
                       auto opened = MmapDirectory::open(root);
                       // nullptr signals a failed open, so SetUp's ASSERT_NE reports it.
                       if (!opened) return nullptr;
                       return std::make_unique<MmapDirectory>(std::move(*opened));
                     }};

class ManagedDirectoryTest : public ::testing::TestWithParam<InnerKind> {
 protected:
  // The layers are ManagedDirectory over InstrumentedDirectory over the inner kind. Helpers go to
  // inner() to see raw bytes, footers included, and to create files the managed layer never
  // registered.
  void SetUp() override {
    std::unique_ptr<Directory> inner = GetParam().make(temp_.path());
    ASSERT_NE(inner, nullptr);
    instrumented_ = std::make_unique<InstrumentedDirectory>(std::move(inner));
    managed_ = wrap();
  }

  std::unique_ptr<ManagedDirectory> wrap() {
    // Each call wraps a fresh clone of the instrumented directory, so a second call reads the list
    // back the way a reopen would. A failure is reported and gives nullptr.
    auto managed = ManagedDirectory::wrap(instrumented_->box_clone());
    EXPECT_TRUE(managed) << managed.error().to_string();
    if (!managed) return nullptr;
    return std::make_unique<ManagedDirectory>(std::move(*managed));
  }

  // "<missing>" marks an absent list and differs from any JSON text the tests expect.
  std::string managed_json() const {
    auto content = instrumented_->inner().atomic_read(MANAGED_FILEPATH);
    return content ? text_of(*content) : "<missing>";
  }

  bool inner_exists(const std::filesystem::path& path) const {
    // An error from exists counts as absent.
    return instrumented_->inner().exists(path).value_or(false);
  }

  TempDir temp_;
  std::unique_ptr<InstrumentedDirectory> instrumented_;
  std::unique_ptr<ManagedDirectory> managed_;
};

TEST_P(ManagedDirectoryTest, FreshDirectoryHasNoManagedFiles) {
  EXPECT_TRUE(managed_->list_managed_files().empty());
  EXPECT_EQ(managed_json(), "<missing>") << "wrapping alone writes nothing";
}

TEST_P(ManagedDirectoryTest, RegistrationWritesTheListOncePerNewPath) {
  // is_internal ignores a dot-file, so no list is written at all.
  ASSERT_TRUE(managed_->register_file_as_managed(".morvane-writer.lock"));
  EXPECT_EQ(instrumented_->atomic_writes(MANAGED_FILEPATH), 0) << "dot-files are not managed";
  EXPECT_EQ(managed_json(), "<missing>");

  ASSERT_TRUE(managed_->register_file_as_managed("b.idx"));
  // b.idx is the first managed path, so first_file is true and the directory is synced exactly
  // once.
  EXPECT_EQ(instrumented_->syncs(), 1) << "the first registration makes the list durable";
  ASSERT_TRUE(managed_->register_file_as_managed("b.idx"));
  EXPECT_EQ(instrumented_->atomic_writes(MANAGED_FILEPATH), 1) << "a known path writes nothing";
  ASSERT_TRUE(managed_->register_file_as_managed("a.idx"));
  EXPECT_EQ(instrumented_->atomic_writes(MANAGED_FILEPATH), 2);
  EXPECT_EQ(instrumented_->syncs(), 1) << "later registrations skip the sync";

  // The order is set order, not registration order: a.idx comes first although b.idx was
  // registered first. The JSON is compact and ends with a newline.
  EXPECT_EQ(managed_json(), "[\"a.idx\",\"b.idx\"]\n");
  EXPECT_EQ(managed_->list_managed_files(), (PathSet{"a.idx", "b.idx"}));

  // Another wrap of the same directory reads the list back.
  std::unique_ptr<ManagedDirectory> reopened = wrap();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->list_managed_files(), (PathSet{"a.idx", "b.idx"}));
}

TEST_P(ManagedDirectoryTest, WritesRegisterFirstAndFootOnlyOpenWrite) {
  // write_file goes through open_write, so seg.store is registered and gets a footer. meta.json
  // goes through atomic_write, so it is registered but gets no footer.
  write_file(*managed_, "seg.store", "docs");
  ASSERT_TRUE(managed_->atomic_write("meta.json", bytes_of("{}\n")));
  EXPECT_EQ(managed_->list_managed_files(), (PathSet{"meta.json", "seg.store"}));

  EXPECT_EQ(text_of(*managed_->atomic_read("meta.json")), "{}\n") << "atomic writes get no footer";
  // The raw bytes include the footer, so they exceed the 4 payload bytes of "docs"; read_file
  // strips the footer again.
  EXPECT_GT(managed_->atomic_read("seg.store")->size(), 4u + 8u) << "open_write adds a footer";
  EXPECT_EQ(read_file(*managed_, "seg.store"), "docs");

  // A refused open_write still registered its path: harmless, the file is
  // managed anyway.
  auto again = managed_->open_write("seg.store");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<OpenWriteError::FileAlreadyExists>());
  EXPECT_EQ(read_file(*managed_, "seg.store"), "docs");
}

TEST_P(ManagedDirectoryTest, CorruptListMakesWrappingFail) {
  const std::string prefix =
      "Data corrupted: 'Data corruption (in file `.managed.json`): Managed file cannot be "
      "deserialized: ";
  struct Row {
    std::string name;
    std::string content;
  };
  // Each row replaces the list in the inner directory and must make wrap fail with DataCorruption.
  // The deep-nesting row also has to produce an error result, not a crash.
  const std::vector<Row> rows = {
      {"not JSON", "not json"},
      {"an object", "{}"},
      {"numbers", "[1,2]"},
      {"empty", ""},
      {"trailing garbage", "[\"a\"] x"},
      {"nesting deep enough to exhaust a recursive parser",
       std::string(200000, '[') + std::string(200000, ']')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(instrumented_->inner().atomic_write(MANAGED_FILEPATH, bytes_of(row.content)));
    auto wrapped = ManagedDirectory::wrap(instrumented_->box_clone());
    ASSERT_FALSE(wrapped);
    ASSERT_TRUE(wrapped.error().is<MorvaneError::DataCorruption>());
    const std::string text = wrapped.error().to_string();
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    // The tail checks the ". " that wrap appends after the quoted parse error.
    EXPECT_EQ(text.substr(text.size() - 3), ". '") << text;
  }
}

TEST_P(ManagedDirectoryTest, InvalidUtf8InTheListIsReplaced) {
  // 0xFF is never a UTF-8 lead byte, so invalid_sequence_len returns 1 and exactly that byte
  // becomes U+FFFD. The literal is split after it because a hex escape would otherwise swallow the
  // following b.
  ASSERT_TRUE(instrumented_->inner().atomic_write(MANAGED_FILEPATH, bytes_of("[\"a\xff"
                                                                             "b.idx\",\"ok\"]\n")));
  std::unique_ptr<ManagedDirectory> wrapped = wrap();
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->list_managed_files(), (PathSet{"a\xEF\xBF\xBD"
                                                    "b.idx",
                                                    "ok"}));
}

TEST_P(ManagedDirectoryTest, GarbageCollectionDeletesExactlyTheDeadManagedFiles) {
  // Each file's content is its own name.
  for (const char* name : {"live.idx", "dead.idx", "dead.pos", "vanished.term"}) {
    write_file(*managed_, name, name);
  }
  ASSERT_TRUE(managed_->atomic_write("meta.json", bytes_of("{}\n")));
  // Files the managed directory does not manage stay whatever happens.
  ASSERT_TRUE(instrumented_->inner().atomic_write(".hidden", bytes_of("x")));
  write_file(instrumented_->inner(), "unmanaged.idx", "x");
  // A managed file that disappeared behind our back.
  ASSERT_TRUE(instrumented_->inner().delete_file("vanished.term"));

  bool lock_held_during_callback = false;
  auto result = managed_->collect_garbage([&] {
    // A non-blocking lock on META_LOCK's file is expected to fail at once with LockBusy while
    // collect_garbage holds that lock. This shows the callback runs under it without the probe
    // waiting.
    constexpr Lock PROBE{".morvane-meta.lock", false};
    auto probe = instrumented_->inner().acquire_lock(PROBE);
    lock_held_during_callback = !probe && probe.error().is<LockError::LockBusy>();
    return PathSet{"live.idx"};
  });
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(lock_held_during_callback) << "the living set is read under META_LOCK";

  EXPECT_EQ(PathSet(result->deleted_files.begin(), result->deleted_files.end()),
            (PathSet{"dead.idx", "dead.pos", "vanished.term"}));
  EXPECT_TRUE(result->failed_to_delete_files.empty());
  for (const char* gone : {"dead.idx", "dead.pos", "vanished.term"}) {
    EXPECT_FALSE(inner_exists(gone)) << gone;
  }
  // meta.json survives although the callback names only live.idx, because collection skips
  // META_FILEPATH. .hidden and unmanaged.idx were never registered.
  for (const char* kept : {"live.idx", "meta.json", ".hidden", "unmanaged.idx"}) {
    EXPECT_TRUE(inner_exists(kept)) << kept;
  }
  EXPECT_EQ(managed_->list_managed_files(), (PathSet{"live.idx", "meta.json"}));
  EXPECT_EQ(managed_json(), "[\"live.idx\",\"meta.json\"]\n");
  // These non-blocking acquisitions succeed only if collection left both locks free.
  EXPECT_TRUE(managed_->acquire_lock(INDEX_WRITER_LOCK)) << "no lock left behind";
  EXPECT_TRUE(managed_->acquire_lock(Lock{".morvane-meta.lock", false})) << "META_LOCK released";
}

TEST_P(ManagedDirectoryTest, GarbageCollectionKeepsFailedDeletionsManaged) {
  write_file(*managed_, "stuck.idx", "x");
  write_file(*managed_, "dead.idx", "x");
  // The injected failure puts stuck.idx in failed_to_delete_files and keeps it in the list, while
  // dead.idx is erased and the list is rewritten.
  instrumented_->fail_delete_of("stuck.idx");
  auto result = managed_->collect_garbage([] { return PathSet{}; });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->deleted_files, std::vector<std::filesystem::path>{"dead.idx"});
  EXPECT_EQ(result->failed_to_delete_files, std::vector<std::filesystem::path>{"stuck.idx"});
  EXPECT_EQ(managed_->list_managed_files(), PathSet{"stuck.idx"});
  EXPECT_EQ(managed_json(), "[\"stuck.idx\"]\n");
}

TEST_P(ManagedDirectoryTest, GarbageCollectionWithNothingToDeleteWritesNothing) {
  write_file(*managed_, "a.idx", "x");
  // The write count before collection; with nothing deleted, it must not change.
  const int writes = instrumented_->atomic_writes(MANAGED_FILEPATH);
  auto result = managed_->collect_garbage([] { return PathSet{"a.idx"}; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->deleted_files.empty());
  EXPECT_EQ(instrumented_->atomic_writes(MANAGED_FILEPATH), writes);
}

TEST_P(ManagedDirectoryTest, GarbageCollectionReportsAnUnavailableMetaLock) {
  write_file(*managed_, "a.idx", "x");
  // Lock acquisition now fails, so collection returns before copying the set or calling the
  // callback.
  instrumented_->fail_locks();
  bool called = false;
  auto result = managed_->collect_garbage([&] {
    called = true;
    return PathSet{};
  });
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().is<MorvaneError::LockFailure>());
  EXPECT_EQ(result.error().to_string(),
            "Failed to acquire Lockfile: IoError(Custom { kind: PermissionDenied, error: "
            "\"injected\" }). None");
  EXPECT_FALSE(called);
  EXPECT_TRUE(inner_exists("a.idx"));
}

TEST_P(ManagedDirectoryTest, PassThroughsAndRendering) {
  write_file(*managed_, "x.idx", "x");
  EXPECT_TRUE(managed_->exists("x.idx").value_or(false));
  ASSERT_TRUE(managed_->delete_file("x.idx"));
  EXPECT_FALSE(managed_->exists("x.idx").value_or(true));
  EXPECT_TRUE(managed_->sync_directory());
  EXPECT_EQ(managed_->debug_string(), "ManagedDirectory(InstrumentedDirectory(" +
                                          instrumented_->inner().debug_string() + "))");
  // box_clone shares the same block, so a file written through the clone appears in the original's
  // set.
  std::unique_ptr<Directory> clone = managed_->box_clone();
  write_file(*clone, "y.idx", "y");
  EXPECT_EQ(managed_->list_managed_files(), (PathSet{"x.idx", "y.idx"})) << "clones share the set";
}

INSTANTIATE_TEST_SUITE_P(AllInnerDirectories, ManagedDirectoryTest, ::testing::Values(RAM, MMAP),
                         [](const ::testing::TestParamInfo<InnerKind>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace morvane
