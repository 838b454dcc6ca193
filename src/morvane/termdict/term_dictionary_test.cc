/*
 * Tests TermDictionary and TermDictionaryBuilder from end to end. Fixed cases check the exact
 * empty layout, lookups, opening from a file slice, each open failure message, builder key errors
 * and writer failures passed through. A seeded test checks lookups, ordinals, full streams and
 * bounded automaton searches against the ordered Terms container for up to 50000 keys.
 */
#include "morvane/termdict/term_dictionary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "morvane/common/file_slice.h"
#include "morvane/common/little_endian.h"
#include "morvane/termdict/term_dictionary_builder.h"
#include "morvane/termdict/termdict_test_util.h"

namespace morvane::termdict {
namespace {

using testing::build_dictionary;
using testing::Bytes;
using testing::open_dictionary;
using testing::span_of;
using testing::string_of;
using testing::Terms;

// One streamed entry, compared as a whole with defaulted ==.
struct Row3 {
  std::string key;
  TermOrdinal ord;
  TermInfo info;
  friend bool operator==(const Row3&, const Row3&) = default;
};

// Collects entries until the streamer ends or `limit` entries have been read.
template <class S>
std::vector<Row3> drain(S& streamer, size_t limit = SIZE_MAX) {
  std::vector<Row3> out;
  while (out.size() < limit && streamer.advance()) {
    out.push_back({string_of(streamer.key()), streamer.term_ord(), streamer.value()});
  }
  // gtest builds the streamed message only when the expectation fails, which is only when an error
  // is present.
  EXPECT_FALSE(streamer.error().has_value()) << streamer.error()->message();
  return out;
}

TEST(TermDictionaryTest, EmptyDictionaryLayout) {
  const Bytes bytes = build_dictionary({});
  // Expected 60 bytes: a 32-byte FST whose first byte is 2, a 16-byte store, S = 16 as a u64, and
  // version 1 as a u32.
  Bytes expected(32, 0);
  expected[0] = 2;              // FST version; type, count, root 0
  expected.resize(32 + 16, 0);  // store: meta length 0, 0 terms
  expected.push_back(16);       // S = 16
  expected.resize(expected.size() + 7, 0);
  expected.push_back(1);  // dictionary version 1
  expected.resize(expected.size() + 3, 0);
  EXPECT_EQ(bytes, expected);

  // The built bytes and empty() must behave the same.
  for (const TermDictionary& dictionary : {open_dictionary(bytes), TermDictionary::empty()}) {
    EXPECT_EQ(dictionary.num_terms(), 0u);
    EXPECT_EQ(*dictionary.term_ord(""), std::nullopt);
    EXPECT_EQ(*dictionary.get("a"), std::nullopt);
    auto streamer = dictionary.stream();
    EXPECT_FALSE(streamer.advance());
    EXPECT_FALSE(streamer.error().has_value());
  }
}

TEST(TermDictionaryTest, LooksUpTermsAndOrdinals) {
  // The ordinals follow byte order: "a" < "ab" < "b" gives 0, 1, 2.
  const Terms terms = {
      {"a", {3, {0, 10}, {0, 4}}}, {"ab", {1, {10, 12}, {4, 5}}}, {"b", {7, {12, 40}, {5, 9}}}};
  const TermDictionary dictionary = open_dictionary(build_dictionary(terms));
  EXPECT_EQ(dictionary.num_terms(), 3u);
  EXPECT_EQ(*dictionary.term_ord("a"), std::optional<TermOrdinal>(0));
  EXPECT_EQ(*dictionary.term_ord("ab"), std::optional<TermOrdinal>(1));
  EXPECT_EQ(*dictionary.term_ord("b"), std::optional<TermOrdinal>(2));
  EXPECT_EQ(*dictionary.term_ord("c"), std::nullopt);
  EXPECT_EQ(*dictionary.get("b"), std::optional<TermInfo>(terms.at("b")));
  EXPECT_EQ(*dictionary.term_info_from_ord(1), terms.at("ab"));
  // Ordinal 3 equals num_terms(), so it is out of range and gives an error.
  EXPECT_FALSE(dictionary.term_info_from_ord(3));
}

TEST(TermDictionaryTest, OpensFromAFileSlice) {
  const Terms terms = {{"x", {1, {0, 1}, {0, 0}}}, {"y", {2, {1, 3}, {0, 0}}}};
  // The section starts at offset 3 with one extra byte after it, so open must use only the slice
  // range [3, 3 + size).
  Bytes file = {9, 9, 9};  // bytes before the section
  const Bytes section = build_dictionary(terms);
  file.insert(file.end(), section.begin(), section.end());
  file.push_back(9);
  auto handle = std::make_shared<OwnedBytes>(testing::exact_bytes(file));
  const FileSlice slice(handle, ByteRange{3, 3 + section.size()});
  auto dictionary = TermDictionary::open(slice);
  ASSERT_TRUE(dictionary) << dictionary.error().message();
  EXPECT_EQ(*dictionary->get("y"), std::optional<TermInfo>(terms.at("y")));
}

TEST(TermDictionaryTest, OpenFailures) {
  const Bytes valid = build_dictionary({{"a", {1, {0, 1}, {0, 0}}}});
  struct Row {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;
  };
  std::vector<Row> rows;
  {
    Bytes b = valid;
    // Overwrites the last 4 bytes, the version field.
    store_u32_le(b.data() + b.size() - 4, 2);
    rows.push_back(
        {"version 2", b, IoErrorKind::Other, "Unsupported fst version, expected 1, found 2"});
  }
  // The last 11 bytes are one short of the trailer, so open fails before reading any field.
  rows.push_back({"11 bytes", Bytes(valid.end() - 11, valid.end()), IoErrorKind::UnexpectedEof,
                  "failed to fill whole buffer"});
  {
    Bytes b = valid;
    // A store length equal to the whole size is larger than size - 12, so the store cannot fit.
    store_u64_le(b.data() + b.size() - 12, b.size());
    rows.push_back({"store longer than the file", b, IoErrorKind::InvalidData,
                    "Term dictionary is corrupted: term info store length " +
                        std::to_string(b.size()) + " exceeds the file"});
  }
  {
    Bytes b = valid;
    // Byte 0 is the FST's version, so the FST open fails and its message gets the "Fst data is
    // corrupted: " prefix.
    b[0] = 7;
    rows.push_back({"FST version 7", b, IoErrorKind::InvalidData,
                    "Fst data is corrupted: Error opening FST: expected API version 2, got API "
                    "version 7. The bytes are either not an FST or were written by an "
                    "incompatible version of the FST format."});
  }
  {
    // The FST of one key next to the store of two terms.
    const Bytes two = build_dictionary({{"a", {1, {0, 1}, {0, 0}}}, {"b", {1, {1, 2}, {0, 0}}}});
    // Builds a bare one-key FST. Appending the two-term store and trailer yields a file where both
    // parts open but their counts are 1 and 2.
    const Bytes one_fst = [&] {
      Bytes fst;
      VecWriter w(fst);
      auto builder = fst::Builder::create(w);
      EXPECT_TRUE(builder->insert("a", 0));
      EXPECT_TRUE(builder->finish());
      return fst;
    }();
    const uint64_t two_store_len = load_u64_le(two.data() + two.size() - 12);
    Bytes b = one_fst;
    // Copies the last 12 + S bytes of `two`: its store followed by its trailer.
    b.insert(b.end(), two.end() - 12 - two_store_len, two.end());
    rows.push_back({"key counts differ", b, IoErrorKind::InvalidData,
                    "Term dictionary is corrupted: the FST holds 1 keys but the term info store "
                    "2 terms"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto dictionary = TermDictionary::open(testing::exact_bytes(row.bytes));
    ASSERT_FALSE(dictionary);
    EXPECT_EQ(dictionary.error().kind(), row.kind);
    EXPECT_EQ(dictionary.error().message(), row.message);
  }
}

TEST(TermDictionaryTest, BuilderReportsKeyErrorsAsOtherIoErrors) {
  Bytes out;
  VecWriter writer(out);
  auto builder = TermDictionaryBuilder::create(writer);
  ASSERT_TRUE(builder);
  ASSERT_TRUE(builder->insert("b", {1, {0, 1}, {0, 0}}));
  auto duplicate = builder->insert("b", {1, {1, 2}, {0, 0}});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().kind(), IoErrorKind::Other);
  EXPECT_EQ(duplicate.error().message(), "Error inserting duplicate key: b.");
  auto out_of_order = builder->insert_term("a");
  ASSERT_FALSE(out_of_order);
  EXPECT_EQ(out_of_order.error().message(),
            "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\n"
            "inserted in lexicographic order.");
  // The rejected keys took no ordinal.
  ASSERT_TRUE(builder->insert("c", {2, {1, 5}, {0, 0}}));
  // Only "b" and "c" were accepted, so "c" has ordinal 1.
  EXPECT_EQ(builder->num_terms(), 2u);
  ASSERT_TRUE(std::move(*builder).finish());
  const TermDictionary dictionary = open_dictionary(out);
  EXPECT_EQ(*dictionary.term_ord("c"), std::optional<TermOrdinal>(1));
}

// Accepts `budget` bytes, then fails every write.
class FailingWriter final : public Write {
 public:
  explicit FailingWriter(size_t budget) : budget_(budget) {}
  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override {
    // A write larger than the remaining budget fails whole, so budget 0 fails the first non-empty
    // write.
    if (bytes.size() > budget_) return Err(IoError(IoErrorKind::PermissionDenied, "read-only"));
    budget_ -= bytes.size();
    return bytes.size();
  }
  IoResult flush() override { return Ok(); }

 private:
  size_t budget_;
};

TEST(TermDictionaryTest, WriterFailuresPassThroughUnchanged) {
  const Terms terms = {{"a", {1, {0, 1}, {0, 0}}}, {"b", {1, {1, 2}, {0, 0}}}};
  const size_t full = build_dictionary(terms).size();
  // Budgets 0, 7, 14, ... all stay below the full size, so every run must hit a failing write in
  // create or finish. The error must come through as the writer's own.
  for (size_t budget = 0; budget < full; budget += 7) {
    SCOPED_TRACE(budget);
    FailingWriter writer(budget);
    auto builder = TermDictionaryBuilder::create(writer);
    IoResult result = Ok();
    if (!builder) {
      result = Err(builder.error());
    } else {
      // The test requires both inserts to succeed at every budget, so the failure can only come
      // from create or finish.
      for (const auto& [key, info] : terms) ASSERT_TRUE(builder->insert(key, info));
      result = std::move(*builder).finish();
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), IoError(IoErrorKind::PermissionDenied, "read-only"));
  }
}

TEST(TermDictionaryTest, StreamerBoundsOverFiveTerms) {
  Terms terms;
  uint64_t at = 0;
  for (const char* key : {"a", "b", "c", "d", "e"}) {
    // Postings ranges are [0,2), [2,4), ..., contiguous as the store writer requires.
    terms[key] = TermInfo{static_cast<uint32_t>(at + 1), {at, at + 2}, {0, 0}};
    at += 2;
  }
  const TermDictionary dictionary = open_dictionary(build_dictionary(terms));
  // [b, d) keeps "b" and "c" with ordinals 1 and 2.
  auto streamer = dictionary.range().ge("b").lt("d").into_stream();
  const std::vector<Row3> expected = {{"b", 1, terms.at("b")}, {"c", 2, terms.at("c")}};
  EXPECT_EQ(drain(streamer), expected);
}

// Accepts keys containing the byte 'a'; never prunes (a key can always gain
// an 'a' later).
struct ContainsA {
  using State = bool;
  State start() const { return false; }
  bool is_match(State s) const { return s; }
  bool may_match(State) const { return true; }
  // Once an 'a' has been seen the state stays true, so later bytes cannot undo a match.
  State accept(State s, uint8_t b) const { return s || b == 'a'; }
};

TEST(TermDictionaryTest, MatchesStdMapOnSeededTermSets) {
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    // Sizes vary as (seed*37) % 3000 + 1, for example seed 1 gives 38 and seed 2 gives 75. Seed 30
    // uses 50000 keys.
    const size_t n = seed == 30 ? 50000 : (seed * 37) % 3000 + 1;
    SCOPED_TRACE("seed=" + std::to_string(seed) + " n=" + std::to_string(n));
    std::printf("TermDictionaryTest seed %llu n %zu\n", static_cast<unsigned long long>(seed), n);
    std::mt19937_64 rng(seed);
    const std::vector<std::string> keys = testing::random_keys(rng, n);
    const Terms terms = testing::with_term_infos(keys, rng);
    const TermDictionary dictionary = open_dictionary(build_dictionary(terms));
    ASSERT_EQ(dictionary.num_terms(), terms.size());

    std::vector<Row3> all;
    // Ordinals are expected in the container's iteration order, which must match the FST's byte
    // order.
    TermOrdinal ord = 0;
    for (const auto& [key, info] : terms) {
      ASSERT_EQ(*dictionary.term_ord(span_of(key)), std::optional<TermOrdinal>(ord));
      ASSERT_EQ(*dictionary.get(span_of(key)), std::optional<TermInfo>(info));
      ASSERT_EQ(*dictionary.term_info_from_ord(ord), info);
      all.push_back({key, ord, info});
      ++ord;
    }
    for (int i = 0; i < 200; ++i) {
      // A known key plus one random byte: the probe may or may not be a stored term, and the
      // container decides which.
      std::string probe = keys.empty() ? "" : keys[rng() % keys.size()];
      probe += static_cast<char>(rng() % 256);
      const auto it = terms.find(probe);
      const std::optional<TermInfo> expected =
          it == terms.end() ? std::nullopt : std::optional<TermInfo>(it->second);
      ASSERT_EQ(*dictionary.get(span_of(probe)), expected);
    }
    auto streamer = dictionary.stream();
    ASSERT_EQ(drain(streamer), all);

    for (int i = 0; i < 40; ++i) {
      // The lower bound is the first 0 to 3 bytes of a random key, and may be empty.
      const std::string lo = keys[rng() % keys.size()].substr(0, rng() % 4);
      const std::string hi = keys[rng() % keys.size()];
      const bool lo_inclusive = rng() % 2 == 0;
      const bool hi_inclusive = rng() % 2 == 0;
      std::vector<Row3> expected;
      for (const Row3& row : all) {
        // The expected rows apply both bounds and the ContainsA filter to the full stream, in
        // order.
        if (lo_inclusive ? row.key < lo : row.key <= lo) continue;
        if (hi_inclusive ? row.key > hi : row.key >= hi) continue;
        if (row.key.find('a') == std::string::npos) continue;
        expected.push_back(row);
      }
      auto builder = dictionary.search(ContainsA{});
      if (lo_inclusive) {
        builder.ge(lo);
      } else {
        builder.gt(lo);
      }
      if (hi_inclusive) {
        builder.le(hi);
      } else {
        builder.lt(hi);
      }
      auto bounded = builder.into_stream();
      // Compares at most the first 500 matches, bounding the work for large term sets.
      ASSERT_EQ(drain(bounded, 500),
                std::vector<Row3>(expected.begin(),
                                  expected.begin() + std::min<size_t>(500, expected.size())));
    }
  }
}

}  // namespace
}  // namespace morvane::termdict
