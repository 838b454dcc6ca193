// Damaged term dictionary bytes (seeded truncations and byte changes): open
// fails, or lookups, streams and merges end with a value, "absent" or an
// error; never a crash, a hang or a sanitizer report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/term_merger.h"
#include "morvane/termdict/termdict_test_util.h"

namespace morvane::termdict {
namespace {

using testing::Bytes;
using testing::span_of;
using testing::Terms;

struct Prefix {
  using State = int;
  std::string prefix;
  State start() const { return 0; }
  bool is_match(State s) const { return s == static_cast<int>(prefix.size()); }
  bool may_match(State s) const { return s >= 0; }
  State accept(State s, uint8_t b) const {
    if (s < 0 || s == static_cast<int>(prefix.size())) return s;
    return static_cast<uint8_t>(prefix[s]) == b ? s + 1 : -1;
  }
};

template <class S>
void exhaust(S& streamer, uint64_t num_terms) {
  uint64_t count = 0;
  while (streamer.advance()) {
    ++count;
    ASSERT_LE(count, num_terms);
    ASSERT_LE(streamer.value().postings_range.start, streamer.value().postings_range.end);
  }
  if (streamer.error()) {
    EXPECT_EQ(streamer.error()->kind(), IoErrorKind::InvalidData);
  }
}

void exercise(const TermDictionary& dictionary, const Terms& terms, const TermDictionary& healthy) {
  size_t i = 0;
  for (const auto& kv : terms) {
    if (i++ % 5 != 0) continue;
    auto info = dictionary.get(span_of(kv.first));
    if (!info) {
      EXPECT_EQ(info.error().kind(), IoErrorKind::InvalidData);
    }
  }
  auto all = dictionary.stream();
  exhaust(all, dictionary.num_terms());
  auto filtered = dictionary.search(Prefix{std::string(40, 'p')}).gt("p").into_stream();
  exhaust(filtered, dictionary.num_terms());
  std::vector<TermStreamer<>> streamers;
  streamers.push_back(healthy.stream());
  streamers.push_back(dictionary.stream());
  TermMerger merger(std::move(streamers));
  uint64_t merged = 0;
  while (merger.advance()) {
    ++merged;
    ASSERT_LE(merged, dictionary.num_terms() + healthy.num_terms());
  }
}

TEST(TermDictionaryDamageTest, TruncatedAndFlippedBytesNeverCrash) {
  const uint64_t seed = 31337;
  std::printf("TermDictionaryDamageTest seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const Terms terms = testing::with_term_infos(testing::random_keys(rng, 700), rng);
  const Bytes valid = testing::build_dictionary(terms);
  const TermDictionary healthy = testing::open_dictionary(valid);
  size_t opened = 0;
  size_t rejected = 0;
  for (size_t len = 0; len < valid.size(); len += 1 + len / 64) {
    auto dictionary = TermDictionary::open(testing::exact_bytes(std::span(valid).first(len)));
    if (!dictionary) {
      ++rejected;
      continue;
    }
    ++opened;
    exercise(*dictionary, terms, healthy);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::uniform_int_distribution<size_t> pos(0, valid.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2500; ++round) {
    Bytes damaged = valid;
    for (int k = 1 + byte(rng) % 4; k > 0; --k) {
      const size_t at = pos(rng);
      damaged[at] = byte(rng) % 2 ? static_cast<uint8_t>(byte(rng))
                                  : static_cast<uint8_t>(damaged[at] ^ (1u << (byte(rng) % 8)));
    }
    if (round % 10 == 0) damaged.resize(pos(rng));
    auto dictionary = TermDictionary::open(testing::exact_bytes(damaged));
    if (!dictionary) {
      ++rejected;
      continue;
    }
    ++opened;
    exercise(*dictionary, terms, healthy);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::printf("TermDictionaryDamageTest: %zu opened, %zu rejected\n", opened, rejected);
  EXPECT_GT(opened, 0u);
  EXPECT_GT(rejected, 0u);
}

}  // namespace
}  // namespace morvane::termdict
