// Term dictionary streams driven by Levenshtein automata: they return exactly
// the keys within the distance, and may_match pruning keeps a selective query
// from walking the whole dictionary.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/write.h"
#include "morvane/levenshtein/builder_cache.h"
#include "morvane/levenshtein/reference_distance.h"
#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/term_dictionary_builder.h"

namespace morvane::levenshtein {
namespace {

using testing::reference_distance;
using testing::reference_prefix_distance;
using testing::to_u32;
using testing::to_utf8;

// `count` distinct random words over `letters`, sorted by bytes.
std::vector<std::string> random_words(uint64_t seed, const std::u32string& letters, size_t count,
                                      size_t min_len, size_t max_len) {
  // Seeding makes the words reproducible, and the set both drops duplicates and keeps them sorted
  // by bytes, so the loop runs until `count` distinct words exist.
  std::mt19937_64 rng(seed);
  std::set<std::string> words;
  while (words.size() < count) {
    // The length is drawn from [min_len, max_len]: with 1 and 7 it is 1 + rng() % 7. The 'a' fill
    // is overwritten on the next line.
    std::u32string w(min_len + rng() % (max_len - min_len + 1), U'a');
    for (char32_t& c : w) c = letters[rng() % letters.size()];
    words.insert(to_utf8(w));
  }
  return {words.begin(), words.end()};
}

termdict::TermDictionary build_dictionary(const std::vector<std::string>& keys) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  auto builder = termdict::TermDictionaryBuilder::create(writer);
  EXPECT_TRUE(builder);
  uint64_t offset = 0;
  for (const std::string& key : keys) {
    // Each key gets its own one-byte range {offset, offset + 1}. The tests compare only keys, so
    // the info just has to differ per key.
    const termdict::TermInfo info{1, {offset, offset + 1}, {0, 0}};
    ++offset;
    EXPECT_TRUE(builder->insert(key, info));
  }
  EXPECT_TRUE(std::move(*builder).finish());
  auto dictionary = termdict::TermDictionary::open(OwnedBytes::from_vector(std::move(bytes)));
  EXPECT_TRUE(dictionary);
  return std::move(dictionary).value();
}

// The automaton is taken by value and moved into search(), so a CountingDfa passed here is a copy
// that shares its counter with the caller's through the shared_ptr.
template <class A>
std::vector<std::string> stream_keys(const termdict::TermDictionary& dictionary, A automaton) {
  std::vector<std::string> keys;
  auto stream = dictionary.search(std::move(automaton)).into_stream();
  while (stream.advance()) keys.emplace_back(stream.key().begin(), stream.key().end());
  // advance() also returns false when the stream stops on an error, so the error is checked to
  // tell a cut-short walk from the real end.
  EXPECT_FALSE(stream.error().has_value());
  return keys;
}

TEST(LevenshteinTermDictTest, StreamsExactlyTheKeysWithinTheDistance) {
  constexpr uint64_t SEED = 9001;
  SCOPED_TRACE("seed " + std::to_string(SEED));
  const std::vector<std::string> keys =
      random_words(SEED, U"abcd\u00E9\u00FC\U0001F600", 4000, 1, 7);
  const termdict::TermDictionary dictionary = build_dictionary(keys);
  std::vector<std::u32string> decoded;
  for (const std::string& key : keys) decoded.push_back(to_u32(key));

  std::mt19937_64 rng(SEED);
  // The empty query and a two-byte é case are always run. The sampled keys each match themselves
  // at distance 0, so their expected lists are never empty.
  std::vector<std::string> queries = {"", "ab\xC3\xA9"};
  for (int i = 0; i < 4; ++i) queries.push_back(keys[rng() % keys.size()]);
  for (const std::string& query : queries) {
    const std::u32string text = to_u32(query);
    // With MAX_DISTANCE = 2 this gives 3 distances × 2 swap costs × 2 modes = 12 comparisons per
    // query, and 72 over the 6 queries.
    for (uint8_t distance = 0; distance <= MAX_DISTANCE; ++distance) {
      for (bool transposition : {false, true}) {
        for (bool prefix : {false, true}) {
          SCOPED_TRACE("query '" + query + "' distance " + std::to_string(distance) +
                       (transposition ? " swap=1" : " swap=2") + (prefix ? " prefix" : ""));
          std::vector<std::string> expected;
          for (size_t k = 0; k < keys.size(); ++k) {
            // Every key is checked by brute force with the reference distance. The keys are
            // visited in sorted order, so `expected` comes out in the order the dictionary streams
            // them.
            const uint32_t d = prefix ? reference_prefix_distance(text, decoded[k], transposition)
                                      : reference_distance(text, decoded[k], transposition);
            if (d <= distance) expected.push_back(keys[k]);
          }
          const auto& builder = levenshtein_builder(distance, transposition);
          const LevenshteinDfa dfa = prefix ? builder.build_prefix_dfa(query) : builder.build_dfa(query);
          // Comparing whole vectors catches missing keys, extra keys and wrong order all at once.
          EXPECT_EQ(stream_keys(dictionary, dfa), expected);
        }
      }
    }
  }
}

// Counts the transitions a stream asks for.
struct CountingDfa {
  using State = LevenshteinDfa::State;
  LevenshteinDfa inner;
  // The count is shared so that it can still be read after the copy given to the stream has been
  // moved away.
  std::shared_ptr<uint64_t> calls = std::make_shared<uint64_t>(0);

  State start() const { return inner.start(); }
  bool is_match(State s) const { return inner.is_match(s); }
  bool may_match(State s) const { return inner.may_match(s); }
  // Only accept() is counted, once per byte the stream feeds to a state.
  State accept(State s, uint8_t b) const {
    ++*calls;
    return inner.accept(s, b);
  }
};
static_assert(fst::Automaton<CountingDfa>);

// A dictionary of 100000 random keys, 3 to 10 lowercase letters each, is searched at distance 1
// with cost-one swaps, and the number of transitions with and without may_match pruning is
// compared.
TEST(LevenshteinTermDictTest, PruningVisitsAFractionOfALargeDictionary) {
  constexpr uint64_t SEED = 31337;
  SCOPED_TRACE("seed " + std::to_string(SEED));
  const std::vector<std::string> keys =
      random_words(SEED, U"abcdefghijklmnopqrstuvwxyz", 100000, 3, 10);
  const termdict::TermDictionary dictionary = build_dictionary(keys);
  uint64_t total_bytes = 0;
  for (const std::string& key : keys) total_bytes += key.size();

  // The query is itself a key, so at least that key is expected.
  const std::string query = keys[keys.size() / 3];
  const std::u32string text = to_u32(query);
  std::vector<std::string> expected;
  for (const std::string& key : keys) {
    if (reference_distance(text, to_u32(key), true) <= 1) expected.push_back(key);
  }
  CountingDfa counting{levenshtein_builder(1, true).build_dfa(query)};
  const std::vector<std::string> found = stream_keys(dictionary, counting);
  EXPECT_EQ(found, expected);
  RecordProperty("pruned_transitions", std::to_string(*counting.calls));
  RecordProperty("dictionary_key_bytes", std::to_string(total_bytes));
  // The pruned walk must make fewer than one transition per 20 key bytes. About 650000 key bytes
  // (100000 keys averaging 6.5) allows roughly 32500 accept calls.
  EXPECT_LT(*counting.calls * 20, total_bytes)
      << *counting.calls << " transitions for " << total_bytes << " key bytes";

  // Without pruning the same walk touches every node.
  struct NoPruning : CountingDfa {
    bool may_match(State) const { return true; }
  };
  NoPruning unpruned{{levenshtein_builder(1, true).build_dfa(query)}};
  EXPECT_EQ(stream_keys(dictionary, unpruned), expected);
  RecordProperty("unpruned_transitions", std::to_string(*unpruned.calls));
  // The unpruned walk must cost over 20 times the pruned one, which shows that pruning is what
  // keeps the count low.
  EXPECT_GT(*unpruned.calls, *counting.calls * 20);
}

}  // namespace
}  // namespace morvane::levenshtein
