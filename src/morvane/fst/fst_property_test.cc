// Lookups and streams checked against a std::map over many seeded random key
// sets: binary keys, the empty key, long shared prefixes and suffixes,
// word-like keys; ordinal values and arbitrary u64 values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "morvane/fst/fst.h"
#include "morvane/fst/fst_test_util.h"

namespace morvane::fst {
namespace {

using testing::build_fst;
using testing::Oracle;
using testing::span_of;
using testing::string_of;

// Binary through Words are the concrete shapes; Mixed picks one of them per key by casting 0 to 4,
// so random_key relies on this order.
enum class Shape { Binary, SmallAlphabet, SharedPrefix, SharedSuffix, Words, Mixed };
enum class Values { Ordinals, Random };

// Every random choice in check_case comes from `seed`, so a failure can be reproduced from the
// seed shown in the trace.
struct Case {
  const char* name;
  uint64_t seed;
  size_t num_keys;
  Shape shape;
  Values values;
};

// Both distributions are inclusive: the length runs from 0 to max_len, so the empty string can
// come up, and the range 0 to 255 allows every byte value, NUL included.
std::string random_string(std::mt19937_64& rng, size_t max_len, int alphabet_lo, int alphabet_hi) {
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<int> byte(alphabet_lo, alphabet_hi);
  std::string s(len(rng), '\0');
  for (char& c : s) c = static_cast<char>(byte(rng));
  return s;
}

// pick spans 0 to 15 because SYLLABLES has exactly 16 entries; changing the table size needs the
// bound changed too.
std::string random_word(std::mt19937_64& rng) {
  static const char* const SYLLABLES[] = {"ka", "to", "ri", "men", "sa", "lo",  "ne", "tur",
                                          "vi", "os", "e",  "an",  "qu", "ist", "ch", "y"};
  std::uniform_int_distribution<int> count(1, 5);
  std::uniform_int_distribution<int> pick(0, 15);
  std::string s;
  for (int i = count(rng); i > 0; --i) s += SYLLABLES[pick(rng)];
  return s;
}

std::string random_key(std::mt19937_64& rng, Shape shape, const std::string& shared) {
  switch (shape) {
    case Shape::Binary:
      return random_string(rng, 12, 0, 255);
    case Shape::SmallAlphabet:
      return random_string(rng, 20, 'a', 'd');
    // Every key of the case starts with the same `shared` run (up to 80 random bytes, then
    // "shared"), followed by at most 6 bytes from 'a' to 'e'.
    case Shape::SharedPrefix:
      return shared + random_string(rng, 6, 'a', 'e');
    case Shape::SharedSuffix: {
      // This is the mirror case: up to 6 random bytes, then `shared`, so the keys end alike and
      // share long suffixes.
      std::string head = random_string(rng, 6, 0, 255);
      return head + shared;
    }
    case Shape::Words:
      return random_word(rng);
    case Shape::Mixed:
      break;
  }
  // Mixed draws one of the five concrete shapes per key; 4 is Words, so the recursive call never
  // gets Mixed again.
  std::uniform_int_distribution<int> which(0, 4);
  return random_key(rng, static_cast<Shape>(which(rng)), shared);
}

Oracle make_pairs(const Case& c, std::mt19937_64& rng) {
  // Drawn once per case, so every SharedPrefix or SharedSuffix key carries the same long run.
  const std::string shared = random_string(rng, 80, 0, 255) + "shared";
  std::vector<std::string> keys;
  // A third of the seeds also add the empty key; seed 6 does, seed 7 does not.
  if (c.seed % 3 == 0) keys.push_back("");
  // Bounded attempts: small alphabets cannot always supply enough keys.
  for (size_t attempts = 0; keys.size() < c.num_keys && attempts < c.num_keys * 20; ++attempts) {
    keys.push_back(random_key(rng, c.shape, shared));
  }
  // Sorting brings duplicates together so unique can drop them, which means a case can end with
  // fewer than num_keys keys.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // The added empty key can push the count one over num_keys; resize drops the largest keys, and
  // the empty key sorts first, so it stays.
  if (keys.size() > c.num_keys) keys.resize(c.num_keys);
  Oracle pairs;
  std::uniform_int_distribution<int> magnitude(0, 64);
  uint64_t ordinal = 0;
  // Ordinal values are each key's rank in byte order: keys "", "a", "b" get 0, 1, 2.
  for (const std::string& key : keys) {
    uint64_t value = ordinal++;
    if (c.values == Values::Random) {
      // The value is below 2^bits, so every packed width turns up: bits 8 gives rng() >> 56, from
      // 0 to 255. bits 0 is handled apart because shifting a uint64_t by 64 is undefined.
      const int bits = magnitude(rng);
      value = bits == 0 ? 0 : rng() >> (64 - bits);
    }
    pairs[key] = value;
  }
  return pairs;
}

// A probe key: an existing key, a neighbour of one, or random bytes.
std::string probe(std::mt19937_64& rng, const std::vector<std::string>& keys, const Case& c) {
  std::uniform_int_distribution<int> kind(0, 5);
  // The upper end is set to 0 for an empty list so that size() - 1 never wraps; that case returns
  // random bytes before idx is used.
  std::uniform_int_distribution<size_t> idx(0, keys.empty() ? 0 : keys.size() - 1);
  if (keys.empty()) return random_string(rng, 4, 0, 255);
  std::string k = keys[idx(rng)];
  switch (kind(rng)) {
    case 0:
      return k;
    case 1:
      // Appending NUL gives the smallest key greater than k, so the probe lands just after an
      // existing key.
      return k + std::string(1, '\0');
    case 2:
      // Dropping the last byte gives a prefix of k, which is only an inner path of the FST unless
      // it is itself a key.
      return k.empty() ? k : k.substr(0, k.size() - 1);
    case 3:
      // Bumping the last byte steps to a sibling; 0xFF wraps to 0x00 through the uint8_t cast and
      // the char conversion.
      if (!k.empty()) k.back() = static_cast<char>(static_cast<uint8_t>(k.back()) + 1);
      return k;
    case 4:
      return k + "\xFF";
    default:
      // Mixed is swapped for Binary here; with an empty `shared`, SharedPrefix and SharedSuffix
      // keys are just short strings.
      return random_key(rng, c.shape == Shape::Mixed ? Shape::Binary : c.shape, "");
  }
}

struct TestBound {
  // While kind is Unbounded, `key` is ignored by to_bound and oracle_range.
  BoundKind kind = BoundKind::Unbounded;
  std::string key;
};

TestBound random_bound(std::mt19937_64& rng, const std::vector<std::string>& keys, const Case& c) {
  std::uniform_int_distribution<int> kind(0, 2);
  // The cast covers the first three BoundKind values, which describe names unbounded, included and
  // excluded. The key comes from probe, so bounds often sit on or next to real keys.
  return TestBound{static_cast<BoundKind>(kind(rng)), probe(rng, keys, c)};
}

KeyBound to_bound(const TestBound& b) {
  std::vector<uint8_t> key(b.key.begin(), b.key.end());
  switch (b.kind) {
    case BoundKind::Included:
      return KeyBound::included(key);
    case BoundKind::Excluded:
      return KeyBound::excluded(key);
    case BoundKind::Unbounded:
      break;
  }
  return KeyBound::unbounded();
}

// Bytes are printed as decimal numbers so binary keys stay readable in traces: included "ab" gives
// "included [97 98 ]".
std::string describe(const TestBound& b) {
  const char* kinds[] = {"unbounded", "included", "excluded"};
  std::string out = kinds[static_cast<int>(b.kind)];
  out += " [";
  for (unsigned char ch : b.key) out += std::to_string(ch) + " ";
  return out + "]";
}

// The oracle's answer for a bounded range, at most `limit` entries.
std::vector<std::pair<std::string, uint64_t>> oracle_range(const Oracle& pairs,
                                                           const TestBound& lower,
                                                           const TestBound& upper, size_t limit) {
  auto it = pairs.begin();
  // lower_bound finds the first key >= the bound and upper_bound finds the first key > it.
  // std::string compares characters as unsigned char, so this order matches the FST's byte order.
  if (lower.kind == BoundKind::Included) it = pairs.lower_bound(lower.key);
  if (lower.kind == BoundKind::Excluded) it = pairs.upper_bound(lower.key);
  std::vector<std::pair<std::string, uint64_t>> out;
  for (; it != pairs.end() && out.size() < limit; ++it) {
    // When lower lies above upper, the first entry already breaks here and the answer is empty.
    if (upper.kind == BoundKind::Included && it->first > upper.key) break;
    if (upper.kind == BoundKind::Excluded && it->first >= upper.key) break;
    out.emplace_back(it->first, it->second);
  }
  return out;
}

template <class S>
std::vector<std::pair<std::string, uint64_t>> take(S& stream, size_t limit) {
  std::vector<std::pair<std::string, uint64_t>> out;
  // This stops at `limit` without draining the stream, so the FST side is cut at the same count as
  // oracle_range.
  while (out.size() < limit && stream.advance()) {
    out.emplace_back(string_of(stream.key()), stream.value());
  }
  EXPECT_FALSE(stream.error().has_value());
  return out;
}

void check_case(const Case& c, size_t num_probes, size_t num_streams, size_t stream_limit) {
  SCOPED_TRACE(std::string(c.name) + " seed=" + std::to_string(c.seed));
  // The rng carries on from make_pairs into the probes and bounds, so changing how many draws any
  // step makes changes everything after it for the same seed.
  std::mt19937_64 rng(c.seed);
  const Oracle pairs = make_pairs(c, rng);
  std::vector<std::string> keys;
  for (const auto& kv : pairs) keys.push_back(kv.first);

  const Fst fst = testing::open_fst(build_fst(pairs));
  ASSERT_EQ(fst.num_keys(), pairs.size());

  for (const auto& [key, value] : pairs) {
    auto got = fst.get(span_of(key));
    ASSERT_TRUE(got);
    // get's result must succeed and hold an optional; a present key must give its exact value.
    ASSERT_EQ(*got, std::optional<uint64_t>(value));
  }
  for (size_t i = 0; i < num_probes; ++i) {
    const std::string key = probe(rng, keys, c);
    auto it = pairs.find(key);
    auto got = fst.get(span_of(key));
    ASSERT_TRUE(got);
    // A probe that is not a key must give an empty optional, not a failure or a value.
    ASSERT_EQ(*got, it == pairs.end() ? std::nullopt : std::optional<uint64_t>(it->second));
  }

  auto all = fst.stream();
  // Default TestBounds are unbounded on both sides, so the expected answer is the whole map in
  // order.
  EXPECT_EQ(testing::drain(all), oracle_range(pairs, {}, {}, pairs.size()));

  for (size_t i = 0; i < num_streams; ++i) {
    const TestBound lower = random_bound(rng, keys, c);
    const TestBound upper = random_bound(rng, keys, c);
    SCOPED_TRACE("lower " + describe(lower) + " upper " + describe(upper));
    auto stream = fst.range().lower(to_bound(lower)).upper(to_bound(upper)).into_stream();
    // stream_limit caps both sides equally, so a stream that ends early or runs long shows up as a
    // length or content mismatch.
    ASSERT_EQ(take(stream, stream_limit), oracle_range(pairs, lower, upper, stream_limit));
  }
}

TEST(FstPropertyTest, MatchesStdMapOnSeededKeySets) {
  std::vector<Case> cases;
  const Shape shapes[] = {Shape::Binary,       Shape::SmallAlphabet, Shape::SharedPrefix,
                          Shape::SharedSuffix, Shape::Words,         Shape::Mixed};
  // 6 shapes × 6 sizes × 2 value kinds give 72 cases, with seeds 1 to 72.
  const size_t sizes[] = {1, 2, 3, 17, 300, 2500};
  uint64_t seed = 1;
  for (Shape shape : shapes) {
    for (size_t n : sizes) {
      for (Values values : {Values::Ordinals, Values::Random}) {
        cases.push_back(Case{"small", seed++, n, shape, values});
      }
    }
  }
  std::printf("FstPropertyTest: %zu cases, seeds 1..%llu\n", cases.size(),
              static_cast<unsigned long long>(seed - 1));
  for (const Case& c : cases) {
    check_case(c, 200, 40, 1000000);
    // ASSERT failures only return from check_case, so this check is what stops the loop after the
    // first broken case.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(FstPropertyTest, MatchesStdMapOn200000Keys) {
  // 20240601 % 3 == 0, so the empty key is among the 200000 keys; ranges are capped at 300 entries
  // to keep 300 streams cheap.
  const Case c{"large mixed", 20240601, 200000, Shape::Mixed, Values::Ordinals};
  std::printf("FstPropertyTest large case: seed %llu\n", static_cast<unsigned long long>(c.seed));
  check_case(c, 20000, 300, 300);
}

TEST(FstPropertyTest, StreamBoundsOverFiveKeys) {
  // Values run 0 to 4, and each row's expected string is its keys concatenated in order.
  const Fst fst = testing::open_fst(build_fst({{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 4}}));
  struct Row {
    const char* name;
    KeyBound lower;
    KeyBound upper;
    std::string expected;
  };
  // The lambda takes the bytes of the C string without its terminator, so key("") is the empty
  // key, not a NUL byte.
  const auto key = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
  // Rows cover bounds that are not keys (a0, c0) and the empty key as a bound: no key is below it,
  // and excluding it removes nothing here. They also cover a lower bound above the upper one and
  // an upper bound past the last key.
  const Row rows[] = {
      {"[b, d)", KeyBound::included(key("b")), KeyBound::excluded(key("d")), "bc"},
      {"(b, d]", KeyBound::excluded(key("b")), KeyBound::included(key("d")), "cd"},
      {"[b, b]", KeyBound::included(key("b")), KeyBound::included(key("b")), "b"},
      {"[b, b)", KeyBound::included(key("b")), KeyBound::excluded(key("b")), ""},
      {"(a0, c0)", KeyBound::excluded(key("a0")), KeyBound::excluded(key("c0")), "bc"},
      {"[, )", KeyBound::included(key("")), KeyBound::excluded(key("")), ""},
      {"(, ]", KeyBound::excluded(key("")), KeyBound::unbounded(), "abcde"},
      {"[d, b]", KeyBound::included(key("d")), KeyBound::included(key("b")), ""},
      {"[e, f)", KeyBound::included(key("e")), KeyBound::excluded(key("f")), "e"},
      {"unbounded", KeyBound::unbounded(), KeyBound::unbounded(), "abcde"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto stream = fst.range().lower(row.lower).upper(row.upper).into_stream();
    std::string got;
    while (stream.advance()) got += string_of(stream.key());
    EXPECT_EQ(got, row.expected);
  }
}

}  // namespace
}  // namespace morvane::fst
