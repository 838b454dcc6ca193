// Damaged term dictionary bytes (seeded truncations and byte changes): open
// fails, or lookups, streams and merges end with a value, "absent" or an
// error; never a crash, a hang or a sanitizer report.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/term_merger.h"
#include "morvane/termdict/termdict_test_util.h"
#include "morvane/test_util/damage_loop.h"
#include "morvane/test_util/prefix_automaton.h"

namespace morvane::termdict {
namespace {

using testing::Bytes;
using testing::span_of;
using testing::Terms;

// Reading past num_terms entries, or an entry whose postings range runs backwards, fails the test.
// An error that ends the stream must be InvalidData.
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
    // Probes every fifth term (indices 0, 5, 10, ...). A lookup may return a value, an empty
    // optional, or an InvalidData error.
    if (i++ % 5 != 0) continue;
    auto info = dictionary.get(span_of(kv.first));
    if (!info) {
      EXPECT_EQ(info.error().kind(), IoErrorKind::InvalidData);
    }
  }
  auto all = dictionary.stream();
  exhaust(all, dictionary.num_terms());
  // A 40-byte prefix of 'p' together with an exclusive lower bound "p" drives the automaton and
  // the bound checks deep along a single path.
  auto filtered =
      dictionary.search(test_util::PrefixAutomaton(std::string(40, 'p'))).gt("p").into_stream();
  exhaust(filtered, dictionary.num_terms());
  // Merges a healthy stream with the damaged one, so merging must also end, within the sum of both
  // term counts.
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
  test_util::DamageLoop loop("TermDictionaryDamageTest", 31337, 2500);
  const Terms terms = testing::with_term_infos(testing::random_keys(loop.rng(), 700), loop.rng());
  const Bytes valid = testing::build_dictionary(terms);
  const TermDictionary healthy = testing::open_dictionary(valid);
  const auto attempt = [&](const Bytes& bytes) {
    auto dictionary = TermDictionary::open(testing::exact_bytes(bytes));
    // Returning false marks this damaged input as rejected at open; true means it opened and was
    // exercised.
    if (!dictionary) return false;
    exercise(*dictionary, terms, healthy);
    return true;
  };
  loop.truncations(valid, attempt, [](size_t len) { return len + 1 + len / 64; });
  loop.mutations(valid, attempt);
  loop.expect_opened_and_rejected();
}

}  // namespace
}  // namespace morvane::termdict
