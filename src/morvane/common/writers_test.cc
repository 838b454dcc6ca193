/*
 * Tests CountingWriter and BufferedWriter against LoggingWrite, which records each write size,
 * flush and terminate call in order and can be told to fail or to accept only part of a write. The
 * tests check byte counts and the order in which buffered bytes reach the inner writer. They also
 * check that terminate reaches the inner writer only when it is a TerminatingWrite, and that
 * destroying a BufferedWriter flushes without terminating.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/buffered_writer.h"
#include "morvane/common/counting_writer.h"
#include "morvane/common/terminating_write.h"
#include "morvane/common/vint.h"

namespace morvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Compile-time check that a TerminationToken cannot be built from nothing, so terminate_ref cannot
// be called with a default token.
static_assert(!std::is_default_constructible_v<TerminationToken>,
              "only TerminatingWrite::terminate may create a token");

// A terminating writer that logs every call it receives, accepts at most
// `max_per_write` bytes per write() and can be made to fail.
class LoggingWrite final : public TerminatingWrite {
 public:
  explicit LoggingWrite(size_t max_per_write = SIZE_MAX) : max_per_write_(max_per_write) {}

  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override {
    if (fail_writes) return Err(IoError(IoErrorKind::Other, "write failed"));
    // Accepting min(size, max_per_write_) bytes produces short writes, which forces the wrapper's
    // write_all to loop; with a limit of 3, a 5-byte write returns 3.
    const size_t n = bytes.size() < max_per_write_ ? bytes.size() : max_per_write_;
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    log.push_back("write " + std::to_string(n));
    return n;
  }
  IoResult flush() override {
    log.push_back("flush");
    return Ok();
  }
  IoResult terminate_ref(TerminationToken) override {
    log.push_back("terminate");
    return Ok();
  }

  Bytes data;
  std::vector<std::string> log;
  bool fail_writes = false;

 private:
  size_t max_per_write_;
};

Bytes span_bytes(size_t n, uint8_t fill) { return Bytes(n, fill); }

TEST(CountingWriterTest, CountsWhatTheInnerWriterAccepted) {
  LoggingWrite inner(/*max_per_write=*/3);
  // The static_cast selects the constructor that takes a plain Write reference rather than an
  // owning pointer.
  CountingWriter counting(static_cast<Write&>(inner));
  EXPECT_EQ(counting.written_bytes(), 0u);

  // A single write passes the inner writer's partial answer through: 3 of the 5 bytes are
  // accepted, and only those 3 are counted.
  auto partial = counting.write(span_bytes(5, 1));
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, 3u);
  EXPECT_EQ(counting.written_bytes(), 3u);

  ASSERT_TRUE(counting.write_all(span_bytes(7, 2)));
  ASSERT_TRUE(VInt{300}.serialize(counting));
  ASSERT_TRUE(counting.write_all(std::string_view("xy")));
  // Counted total: 3 from the partial write, 7 from write_all, 2 for VInt 300 (0x2C 0x82) and 2
  // for "xy", which makes 14 bytes.
  EXPECT_EQ(counting.written_bytes(), 3u + 7 + 2 + 2);
  EXPECT_EQ(counting.written_bytes(), inner.data.size());

  inner.fail_writes = true;
  // With the inner writer failing, write_all returns the error and the count stays at 14.
  EXPECT_FALSE(counting.write_all(span_bytes(1, 0)));
  EXPECT_EQ(counting.written_bytes(), 14u) << "failed writes are not counted";
}

TEST(CountingWriterTest, TerminationForwardsOnlyToTerminatingWriters) {
  {
    SCOPED_TRACE("over a terminating writer");
    auto owned = std::make_unique<LoggingWrite>();
    LoggingWrite* inner = owned.get();
    // The owning constructor over a TerminatingWrite forwards terminate to the inner writer, and
    // finish hands that same object back.
    CountingWriter counting(std::unique_ptr<TerminatingWrite>(std::move(owned)));
    ASSERT_TRUE(counting.write_all(span_bytes(2, 9)));
    ASSERT_TRUE(std::move(counting).terminate());
    EXPECT_EQ(inner->log, (std::vector<std::string>{"write 2", "terminate"}));
    std::unique_ptr<Write> back = std::move(counting).finish();
    EXPECT_EQ(back.get(), inner);
  }
  {
    SCOPED_TRACE("over a plain writer");
    LoggingWrite inner;
    CountingWriter counting(static_cast<Write&>(inner));
    // Over a plain Write reference, terminate only flushes the inner writer, and finish has
    // nothing to return.
    ASSERT_TRUE(std::move(counting).terminate());
    EXPECT_EQ(inner.log, (std::vector<std::string>{"flush"}));
    EXPECT_EQ(std::move(counting).finish(), nullptr);
  }
}

TEST(BufferedWriterTest, GathersSmallWritesAndTerminatesInOrder) {
  auto owned = std::make_unique<LoggingWrite>();
  LoggingWrite* inner = owned.get();
  // With capacity 8, the first 3 + 3 bytes stay buffered. The next 3 would make 9, so the 6 are
  // written first. The 20 bytes exceed the capacity, so the buffered 3 go out and the 20 pass
  // straight through. The last 2 stay buffered until terminate writes them, flushes and
  // terminates.
  BufferedWriter writer(std::move(owned), /*capacity=*/8);

  ASSERT_TRUE(writer.write_all(span_bytes(3, 1)));
  ASSERT_TRUE(writer.write_all(span_bytes(3, 2)));
  EXPECT_TRUE(inner->log.empty()) << "6 bytes fit in the buffer";
  ASSERT_TRUE(writer.write_all(span_bytes(3, 3)));  // does not fit: the 6 go first
  ASSERT_TRUE(writer.write_all(span_bytes(20, 4)));  // larger than the buffer: straight through
  ASSERT_TRUE(writer.write_all(span_bytes(2, 5)));
  EXPECT_EQ(writer.buffered(), 2u);

  ASSERT_TRUE(std::move(writer).terminate());
  EXPECT_EQ(inner->log, (std::vector<std::string>{"write 6", "write 3", "write 20", "write 2",
                                                  "flush", "terminate"}));
  Bytes expected;
  const std::pair<size_t, uint8_t> pieces[] = {{3, 1}, {3, 2}, {3, 3}, {20, 4}, {2, 5}};
  for (auto [n, fill] : pieces) expected.insert(expected.end(), n, fill);
  EXPECT_EQ(inner->data, expected);
}

TEST(BufferedWriterTest, ReportsInnerFailuresAndFlushesOnDropWithoutTerminating) {
  {
    auto owned = std::make_unique<LoggingWrite>();
    owned->fail_writes = true;
    BufferedWriter writer(std::move(owned), 8);
    // The 4 bytes fit in the buffer, so the inner failure surfaces only when terminate writes them
    // out.
    ASSERT_TRUE(writer.write_all(span_bytes(4, 1)));
    auto result = std::move(writer).terminate();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "write failed");
  }
  Bytes seen;
  std::vector<std::string> log;
  {
    // The inner writer dies with the buffered one; copy what it saw first.
    struct Spy final : TerminatingWrite {
      Bytes* seen;
      std::vector<std::string>* log;
      Result<size_t, IoError> write(std::span<const uint8_t> b) override {
        seen->insert(seen->end(), b.begin(), b.end());
        log->push_back("write");
        return b.size();
      }
      IoResult flush() override { return Ok(); }
      IoResult terminate_ref(TerminationToken) override {
        log->push_back("terminate");
        return Ok();
      }
    };
    // Spy writes into the outer seen and log, which outlive the BufferedWriter that owns and
    // destroys it.
    auto spy = std::make_unique<Spy>();
    spy->seen = &seen;
    spy->log = &log;
    BufferedWriter writer(std::move(spy), 8);
    ASSERT_TRUE(writer.write_all(span_bytes(5, 7)));
  }
  // Leaving the block destroyed the writer, which wrote the 5 buffered bytes in a single write.
  EXPECT_EQ(seen, span_bytes(5, 7));
  EXPECT_EQ(log, (std::vector<std::string>{"write"})) << "dropping must not terminate";
}

}  // namespace
}  // namespace morvane
