/*
 * Checks accept_token_length at zero, at MAX_TOKEN_LEN and one byte above it. CapturedLog attaches
 * a stream sink to the postings writer's logger for its lifetime. Each row compares both the
 * return value and the exact text logged.
 */
#include "morvane/tokenizer_api/token_length_limit.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

#include "morvane/common/log.h"

namespace morvane {
namespace {

// Captures what the postings writer's logger prints while it is alive.
class CapturedLog {
 public:
  CapturedLog() : logger_(log::get("morvane::postings::postings_writer")) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    // Level, logger name and message only, with no timestamp, so the expected strings can be
    // compared exactly.
    sink_->set_pattern("%l|%n|%v");
    logger_.sinks().push_back(sink_);
  }
  // Removes the sink before `out_` is destroyed, so the logger never writes into a dead stream
  // after the test.
  ~CapturedLog() {
    auto& sinks = logger_.sinks();
    std::erase(sinks, sink_);
  }
  std::string text() const { return out_.str(); }

 private:
  spdlog::logger& logger_;
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(TokenLengthLimitTest, KeepsUpToTheLimitAndWarnsAboveIt) {
  struct Row {
    std::size_t length;
    bool kept;
    std::string log;
  };
  // The limit itself is kept silently; 65531, one byte over, is dropped with one warning line.
  const Row rows[] = {
      {0, true, ""},
      {MAX_TOKEN_LEN, true, ""},
      {65531, false,
       "warning|morvane::postings::postings_writer|A token exceeding MAX_TOKEN_LEN (65531>65530) "
       "was dropped. Search for MAX_TOKEN_LEN in the documentation for more information.\n"},
  };
  static_assert(MAX_TOKEN_LEN == 0xFFFA);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    // Constructed per row so that each row's captured text starts empty.
    CapturedLog captured;
    EXPECT_EQ(accept_token_length(row.length), row.kept);
    EXPECT_EQ(captured.text(), row.log);
  }
}

}  // namespace
}  // namespace morvane
