// The store writer's edges: stacking whole stores without recompression,
// errors of the output writer surfacing from either compressor form (never
// lost), the dedicated thread's name, and abandoning a writer unclosed.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "morvane/common/sync_point.h"
#include "morvane/store/dedicated_thread_block_compressor.h"
#include "morvane/store/store_footer.h"
#include "morvane/store/store_test_util.h"

namespace morvane::store {
namespace {

using testing::all_checkpoints;
using testing::Bytes;
using testing::MemoryWrite;
using testing::open_store;
using testing::random_docs;
using testing::to_bytes;
using testing::write_store;

// Cuts a store payload down to its compressed blocks, using the reader's data length, so two
// payloads can be compared byte for byte without their skip index and footer. No document is read,
// so no block cache is asked for.
Bytes data_section(const Bytes& payload) {
  StoreReader reader = open_store(payload, 0);
  return Bytes(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(reader.data_num_bytes()));
}

// Eight 30-byte documents, each in a block of its own, are split 3 and 5 over two sources that are
// written inline. Both are stacked into one writer, for each codec and each compressor form.
TEST(StoreStackTest, StacksThreeAndFiveDocumentsKeepingTheirBlocks) {
  for (Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    for (bool dedicated : {false, true}) {
      SCOPED_TRACE(std::string(compressor_name(compressor)) + (dedicated ? " thread" : ""));
      // Block size 30: a 30-byte document (38 bytes counted) makes a block.
      std::vector<Bytes> docs;
      // Document i is filled with byte 'a' + i, so a block that lands in the wrong place shows up
      // as a mismatch.
      for (int i = 0; i < 8; ++i) docs.emplace_back(30, static_cast<uint8_t>('a' + i));
      const Bytes first = write_store({docs.begin(), docs.begin() + 3}, {compressor, 30, false});
      const Bytes second = write_store({docs.begin() + 3, docs.end()}, {compressor, 30, false});
      StoreReader first_reader = open_store(first, 0);
      StoreReader second_reader = open_store(second, 0);

      auto out = std::make_shared<Bytes>();
      auto writer =
          StoreWriter::create(std::make_unique<MemoryWrite>(out), compressor, 30, dedicated);
      // The writer has stored nothing itself, so stacking flushes no block of its own, and the
      // output data should be the two sources' data joined together.
      ASSERT_TRUE(writer->stack(first_reader).has_value());
      ASSERT_TRUE(writer->stack(second_reader).has_value());
      ASSERT_TRUE(writer->close().has_value());

      Bytes expected_data = data_section(first);
      const Bytes second_data = data_section(second);
      expected_data.insert(expected_data.end(), second_data.begin(), second_data.end());
      // Equal bytes show the blocks were copied, not recompressed.
      EXPECT_EQ(data_section(*out), expected_data);

      StoreReader merged = open_store(*out, 2);
      const std::vector<Checkpoint> checkpoints = all_checkpoints(merged);
      // One layer-0 checkpoint per block: 3 from the first source plus 5 from the second.
      ASSERT_EQ(checkpoints.size(), 8u);
      const std::vector<Checkpoint> second_checkpoints = all_checkpoints(second_reader);
      // The second source's blocks follow the first source's data. Their byte offsets grow by its
      // length and their doc ids by its 3 documents: a block at byte 0 of the second store starts
      // at the first store's data_num_bytes.
      const uint64_t shift = first_reader.data_num_bytes();
      for (size_t i = 0; i < second_checkpoints.size(); ++i) {
        EXPECT_EQ(checkpoints[3 + i].doc_range.start, second_checkpoints[i].doc_range.start + 3);
        EXPECT_EQ(checkpoints[3 + i].byte_range.start, second_checkpoints[i].byte_range.start + shift);
      }
      for (DocId doc = 0; doc < 8; ++doc) {
        ASSERT_EQ(to_bytes(merged.get_document_bytes(doc).value()), docs[doc]) << doc;
      }
      // Doc id 8 is one past the last document and must fail.
      EXPECT_FALSE(merged.get_document_bytes(8).has_value());
    }
  }
}

TEST(StoreStackTest, MixesStoredAndStackedDocuments) {
  // 200 random documents with block size 256, so some get blocks of their own and a few are empty.
  const std::vector<Bytes> source_docs = random_docs(11, 200, 256);
  const Bytes source = write_store(source_docs, {Compressor::Lz4, 256, false});
  StoreReader source_reader = open_store(source, 0);
  // A store without documents: stacking it must add neither documents nor blocks.
  const StoreReader empty = open_store(write_store({}, {Compressor::Lz4, 256, false}), 0);

  auto out = std::make_shared<Bytes>();
  auto writer = StoreWriter::create(std::make_unique<MemoryWrite>(out), Compressor::Lz4, 256, true);
  std::vector<Bytes> expected;
  for (int round = 0; round < 3; ++round) {
    // A 17-byte document marked with the round number comes before each stacked copy, so stack()
    // must flush it first to keep doc id order.
    const Bytes own(17, static_cast<uint8_t>(round));
    ASSERT_TRUE(writer->store_bytes(own).has_value());
    expected.push_back(own);
    ASSERT_TRUE(writer->stack(source_reader).has_value());
    ASSERT_TRUE(writer->stack(empty).has_value());
    expected.insert(expected.end(), source_docs.begin(), source_docs.end());
  }
  ASSERT_TRUE(writer->close().has_value());
  StoreReader merged = open_store(*out, 4);
  StoreDocIterator it = merged.iter_raw();
  // Checks the sequential iterator and random access against the expected order for all 603
  // documents (3 rounds of 1 own plus 200 stacked).
  for (DocId doc = 0; doc < expected.size(); ++doc) {
    auto next = it.next();
    ASSERT_TRUE(next.has_value() && next->has_value()) << doc;
    ASSERT_EQ(to_bytes((*next)->bytes), expected[doc]) << doc;
    ASSERT_EQ(to_bytes(merged.get_document_bytes(doc).value()), expected[doc]) << doc;
  }
  // The iterator must end exactly after the last expected document.
  EXPECT_FALSE(it.next().value().has_value());
}

// A Compressor::None source stacked into an Lz4 writer is refused with InvalidInput.
TEST(StoreStackTest, RefusesAnotherCompressor) {
  const StoreReader source =
      open_store(write_store({Bytes(5, 1)}, {Compressor::None, 16384, false}), 0);
  auto out = std::make_shared<Bytes>();
  auto writer = StoreWriter::create(std::make_unique<MemoryWrite>(out), Compressor::Lz4, 16384, false);
  auto stacked = writer->stack(source);
  ASSERT_FALSE(stacked.has_value());
  EXPECT_EQ(stacked.error().kind(), IoErrorKind::InvalidInput);
}

TEST(StoreWriterErrorTest, OutputErrorsReachTheCaller) {
  const std::vector<Bytes> docs = random_docs(99, 300, 512);
  // Length of the complete output when nothing fails; the failure points below are taken from it.
  const size_t full_size = write_store(docs, {Compressor::Lz4, 512, false}).size();
  // The write fails in the first block, in the middle, in the skip index
  // or in the footer.
  for (size_t fail_after : {size_t{0}, full_size / 2, full_size - 40, full_size - 1}) {
    for (bool dedicated : {false, true}) {
      SCOPED_TRACE("fail after " + std::to_string(fail_after) + (dedicated ? " thread" : ""));
      auto out = std::make_shared<Bytes>();
      // Counts terminate_ref calls; an output whose write failed must never be finished.
      auto terminations = std::make_shared<int>(0);
      auto writer = StoreWriter::create(std::make_unique<MemoryWrite>(out, fail_after, terminations),
                                        Compressor::Lz4, 512, dedicated);
      std::optional<IoError> error;
      for (const Bytes& doc : docs) {
        auto stored = writer->store_bytes(doc);
        // The first failing store_bytes stops the loop, and the remaining documents are not
        // offered.
        if (!stored) {
          error = stored.error();
          break;
        }
      }
      auto closed = writer->close();
      // If no store failed, the failure must come from close, which writes the last block, the
      // skip index and the footer.
      if (!error.has_value()) {
        ASSERT_FALSE(closed.has_value());
        error = closed.error();
      } else if (dedicated) {
        // The thread's error was already returned; it is not reported twice.
        ASSERT_FALSE(closed.has_value());
        EXPECT_EQ(closed.error().message(), "Thread already joined.");
      }
      // A second close is rejected in both forms, each with its own fixed message.
      auto closed_again = writer->close();
      ASSERT_FALSE(closed_again.has_value());
      EXPECT_EQ(closed_again.error().message(),
                dedicated ? "Thread already joined." : "document store writer already closed");
      EXPECT_EQ(error->message(), "disk full (test)");
      // Zero terminations, whichever step failed: a failed file is never marked finished.
      EXPECT_EQ(*terminations, 0);
    }
  }
}

// Reads the name of each thread of this process from /proc/self/task/<tid>/comm. It returns an
// empty list where that directory cannot be opened.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    // Skips the "." and ".." entries.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

TEST(StoreWriterThreadTest, NamesItsThreadAndEndsItOnClose) {
  // Linux keeps at most 15 characters of a thread name, so the constant is cut to that length
  // before comparing.
  const std::string os_name(COMPRESSOR_THREAD_NAME.substr(0, 15));
  auto count = [&] {
    const std::vector<std::string> names = thread_names();
    return std::count(names.begin(), names.end(), os_name);
  };
  // Counting relative to the start keeps other threads with the same name from affecting the
  // result.
  const auto before = count();
  auto out = std::make_shared<Bytes>();
  auto writer = StoreWriter::create(std::make_unique<MemoryWrite>(out), Compressor::Lz4, 16384, true);
  // The thread names itself when it starts: wait for it, bounded.
  for (int i = 0; i < 2000 && count() == before; ++i) {
    // Polls for about two seconds at most, one millisecond at a time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(count(), before + 1);
  ASSERT_TRUE(writer->store_bytes(Bytes(3, 3)).has_value());
  ASSERT_TRUE(writer->close().has_value());
  // close() must have ended the thread by the time it returns, since the count is checked right
  // away.
  EXPECT_EQ(count(), before);
  EXPECT_EQ(to_bytes(open_store(*out, 0).get_document_bytes(0).value()), Bytes(3, 3));
}

// A writer whose writes wait until the test opens the gate; the test can
// wait for the first write to arrive there.
class GatedWrite final : public TerminatingWrite {
 public:
  // Shared between the test and the compressor thread. One mutex and condition variable carry both
  // the arrival signal and the opening signal.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;    // Guarded by mu.
    size_t arrivals = 0;  // Guarded by mu.

    // Waits until a write reached the gate; false after `timeout`.
    bool wait_for_arrival(std::chrono::milliseconds timeout) {
      std::unique_lock lock(mu);
      // The predicate form handles spurious wakeups and returns the predicate's value when the
      // timeout ends.
      return cv.wait_for(lock, timeout, [&] { return arrivals > 0; });
    }
    void open_gate() {
      {
        std::lock_guard lock(mu);
        open = true;
      }
      // Notified after the lock is released, so woken writers do not block on mu straight away.
      cv.notify_all();
    }
  };
  explicit GatedWrite(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  // Counts the arrival and wakes wait_for_arrival, then waits with the lock released until the
  // gate opens. Because open stays true, later writes pass at once.
  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override {
    std::unique_lock lock(gate_->mu);
    ++gate_->arrivals;
    gate_->cv.notify_all();
    gate_->cv.wait(lock, [&] { return gate_->open; });
    return bytes.size();
  }
  IoResult flush() override { return Ok(); }
  IoResult terminate_ref(TerminationToken) override { return Ok(); }

 private:
  std::shared_ptr<Gate> gate_;
};

TEST(StoreWriterThreadTest, AtMostThreeBlocksWaitForTheThread) {
  // Long enough that a wait runs out only when something hangs.
  constexpr std::chrono::seconds DEADLINE(20);
  SyncPointRecorder sync_points;
  auto gate = std::make_shared<GatedWrite::Gate>();
  // With Compressor::None and block size 16, a 20-byte document counts 28 bytes, which is over 16,
  // so each store_bytes sends a block.
  auto writer = StoreWriter::create(std::make_unique<GatedWrite>(gate), Compressor::None, 16, true);
  std::atomic<int> stored{0};
  // Written by the indexer, read after joining it.
  std::optional<std::string> indexer_failure;
  // Every 20-byte document fills a block of its own. Once the first block is
  // held at the gate by the compressor thread, the next three fill the
  // channel and the fifth must wait for room.
  std::thread indexer([&] {
    for (int i = 0; i < 10; ++i) {
      auto result = writer->store_bytes(Bytes(20, 1));
      if (!result.has_value()) {
        indexer_failure = "document " + std::to_string(i) + ": " + result.error().message();
        return;
      }
      stored.fetch_add(1);
      // After the first document, the indexer waits until the thread is held inside write. That
      // block has then left the channel before the next ones are queued.
      if (i == 0 && !gate->wait_for_arrival(DEADLINE)) {
        indexer_failure = "the first block never reached the output";
        return;
      }
    }
  });
  // Waits for one hit of the sync point that marks a sender finding the channel full.
  EXPECT_TRUE(sync_points.wait_for(CHANNEL_FULL_SYNC_POINT, 1, DEADLINE))
      << "no document waited for room in the channel";
  // The waiting sender is the fifth: one block at the gate, three queued.
  EXPECT_EQ(stored.load(), 4);
  // Opening the gate lets every write through, so the thread drains the channel and the indexer
  // can store all 10 documents.
  gate->open_gate();
  indexer.join();
  EXPECT_EQ(indexer_failure, std::nullopt);
  EXPECT_EQ(stored.load(), 10);
  EXPECT_TRUE(writer->close().has_value());
}

// An output writer that throws, as a library might on exhausted memory.
class ThrowingWrite final : public TerminatingWrite {
 public:
  // Throws instead of returning an error, to check that the thread turns an exception into an
  // error.
  Result<size_t, IoError> write(std::span<const uint8_t>) override {
    throw std::runtime_error("out of memory (test)");
  }
  IoResult flush() override { return Ok(); }
  IoResult terminate_ref(TerminationToken) override { return Ok(); }
};

TEST(StoreWriterThreadTest, AnExceptionOnTheThreadIsReportedAsPanic) {
  auto writer = StoreWriter::create(std::make_unique<ThrowingWrite>(), Compressor::Lz4, 16, true);
  std::optional<IoError> error;
  // Each 20-byte document makes a block, so the thread gets writes that throw.
  for (int i = 0; i < 10 && !error.has_value(); ++i) {
    auto stored = writer->store_bytes(Bytes(20, 1));
    if (!stored) error = stored.error();
  }
  auto closed = writer->close();
  // The failure can come from a store_bytes after the thread died, or else from close. Either way
  // it carries the fixed panic message.
  if (!error.has_value()) {
    ASSERT_FALSE(closed.has_value());
    error = closed.error();
  }
  EXPECT_EQ(error->message(), "Compressing thread panicked.");
}

// Dropping a writer without close() must leave a prefix of the correct data and must not terminate
// the output.
TEST(StoreWriterThreadTest, AbandonedWriterWritesNothingMore) {
  const std::vector<Bytes> docs = random_docs(5, 100, 64);
  // The reference is the data of a complete inline write. Both forms emit the same blocks in the
  // same order, so an abandoned output must be a prefix of it.
  const Bytes complete_data = data_section(write_store(docs, {Compressor::Lz4, 64, false}));
  for (bool dedicated : {false, true}) {
    SCOPED_TRACE(dedicated ? "thread" : "inline");
    auto out = std::make_shared<Bytes>();
    auto terminations = std::make_shared<int>(0);
    {
      auto writer = StoreWriter::create(std::make_unique<MemoryWrite>(out, SIZE_MAX, terminations),
                                        Compressor::Lz4, 64, dedicated);
      for (const Bytes& doc : docs) ASSERT_TRUE(writer->store_bytes(doc).has_value());
    }
    // Some of the blocks, but neither the skip index nor the footer, and the
    // file is not finished.
    EXPECT_EQ(*terminations, 0);
    // The length check comes first, so that std::equal reading out's length from complete_data
    // stays in range.
    ASSERT_LE(out->size(), complete_data.size());
    EXPECT_TRUE(std::equal(out->begin(), out->end(), complete_data.begin()));
  }
}

}  // namespace
}  // namespace morvane::store
