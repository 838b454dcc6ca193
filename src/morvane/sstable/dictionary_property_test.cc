// Dictionary against a sorted-vector model over seeded random key sets: every
// lookup, ordinal conversion and stream must give exactly the model's answer.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/sstable/dictionary.h"
#include "morvane/sstable/sstable_test_util.h"
#include "morvane/sstable/sstable_v2_test_util.h"
#include "morvane/test_util/prefix_automaton.h"

namespace morvane::sstable {
namespace {

using testing::Key;
using testing::KeyShape;

// One parameter set: the key shape and count, the block length threshold given to
// build_range_table, the seed of the single rng that draws keys, values, queries and bounds, and
// whether the built table is rewritten to version 2 before opening.
struct Config {
  KeyShape shape;
  size_t count;
  size_t block_len;
  uint64_t seed;
  bool v2 = false;
};

// Builds the parameter name gtest shows and uses in test names; spaces become underscores because
// gtest accepts only letters, digits and underscores there. Example: {Words, 60, 30, 3} gives
// "<shape name>_60_keys_block_30_seed_3".
std::string config_name(const Config& c) {
  std::string name = testing::shape_name(c.shape);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name + "_" + std::to_string(c.count) + "_keys_block_" + std::to_string(c.block_len) +
         (c.v2 ? "_v2" : "") + "_seed_" + std::to_string(c.seed);
}

// Lets gtest print a Config by its name in failure messages instead of as raw bytes.
void PrintTo(const Config& c, std::ostream* os) { *os << config_name(c); }

// The model: keys in increasing order with their values.
struct Model {
  std::vector<Key> keys;
  std::vector<ByteRange> values;

  // Reference answer for term_ord_or_next, using lower_bound. Example with keys {a, c}: "b" gives
  // not_found(1), "c" gives found(1), "d" gives not_found(2), which is the key count.
  TermOrdHit ord_or_next(const Key& key) const {
    const auto it = std::lower_bound(keys.begin(), keys.end(), key, testing::KeyLess{});
    const auto ord = static_cast<TermOrdinal>(it - keys.begin());
    return it != keys.end() && *it == key ? TermOrdHit::found(ord) : TermOrdHit::not_found(ord);
  }
  // Ordinal of the first key > key.
  TermOrdinal upper(const Key& key) const {
    // Needed for exclusive lower bounds: with keys {a, c}, upper("a") is 1, so "> a" starts at
    // ordinal 1.
    return static_cast<TermOrdinal>(std::upper_bound(keys.begin(), keys.end(), key, testing::KeyLess{}) -
                                    keys.begin());
  }
};

// The defaulted == makes stream checks compare ordinal, key and value together.
struct Entry {
  TermOrdinal ord;
  Key key;
  ByteRange value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
  *os << "(" << e.ord << ", " << testing::key_text(e.key) << ")";
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function returning a
// value. On an error it stops and returns the entries read so far, so the caller's comparison
// reports the gap.
template <class A>
std::vector<Entry> drain(const StreamerBuilder<RangeSSTable, A>& builder) {
  std::vector<Entry> out;
  auto stream = builder.into_stream();
  EXPECT_TRUE(stream) << stream.error().to_string();
  if (!stream) return out;
  while (true) {
    auto more = stream->advance();
    EXPECT_TRUE(more) << more.error().to_string();
    if (!more || !*more) break;
    out.push_back(Entry{stream->term_ord(), Key(stream->key().begin(), stream->key().end()),
                        stream->value()});
  }
  return out;
}

// Keys to look up: present keys, and absent neighbours of them (prefixes,
// extensions, last byte moved) and fresh random keys.
std::vector<Key> query_keys(const Model& model, KeyShape shape, size_t n, std::mt19937_64& rng) {
  std::vector<Key> queries;
  // Small tables query every key. Larger ones query n keys drawn with repetition.
  if (model.keys.size() <= n) {
    queries = model.keys;
  } else {
    for (size_t i = 0; i < n; ++i) queries.push_back(model.keys[rng() % model.keys.size()]);
  }
  // The emptiness guard also keeps rng() % size from dividing by zero.
  for (size_t i = 0; i < n && !model.keys.empty(); ++i) {
    Key key = model.keys[rng() % model.keys.size()];
    switch (rng() % 4) {
      // Halving may give the empty key, for example from a one-byte key.
      case 0: key.resize(key.size() / 2); break;
      // A zero byte, drawn a third of the time, gives the smallest possible extension, which sorts
      // directly after the original key.
      case 1: key.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng())); break;
      case 2:
        // The uint8_t cast wraps the byte: 0xFF + 1 becomes 0x00 and 0x00 - 1 becomes 0xFF.
        if (!key.empty()) key.back() = static_cast<uint8_t>(key.back() + (rng() % 2 ? 1 : -1));
        break;
      default: key = testing::random_key(shape, rng); break;
    }
    queries.push_back(std::move(key));
  }
  // The empty key and three 0xFF bytes are always queried. This also leaves at least two keys in
  // the pool, which random_bound needs.
  queries.push_back(Key{});
  queries.push_back(Key(3, 0xFF));
  return queries;
}

KeyBound random_bound(const std::vector<Key>& pool, std::mt19937_64& rng) {
  // Unbounded, included and excluded are drawn with roughly equal odds. The pool must not be
  // empty.
  switch (rng() % 3) {
    case 0: return KeyBound::unbounded();
    case 1: return KeyBound::included(pool[rng() % pool.size()]);
    default: return KeyBound::excluded(pool[rng() % pool.size()]);
  }
}

// The model's entries with ordinals in [lo, hi) satisfying the key bounds.
template <class Pred>
std::vector<Entry> model_entries(const Model& model, TermOrdinal lo, TermOrdinal hi,
                                 const KeyBound& lower, const KeyBound& upper, Pred pred) {
  std::vector<Entry> out;
  // Clamped because callers pass hi up to n + 2 (ord_le(b) with b up to n + 1). When lo is at or
  // past the end, the loop does not run.
  hi = std::min<TermOrdinal>(hi, model.keys.size());
  for (TermOrdinal ord = lo; ord < hi; ++ord) {
    const Key& key = model.keys[ord];
    if (!lower.is_unbounded()) {
      // compare_keys is negative when the key sorts before the bound, so an equal key is dropped
      // only for an exclusive bound.
      const int c = compare_keys(key, lower.value());
      if (c < 0 || (c == 0 && lower.kind() == BoundKind::Excluded)) continue;
    }
    if (!upper.is_unbounded()) {
      const int c = compare_keys(key, upper.value());
      if (c > 0 || (c == 0 && upper.kind() == BoundKind::Excluded)) continue;
    }
    if (pred(key)) out.push_back(Entry{ord, key, model.values[ord]});
  }
  return out;
}

class DictionaryPropertyTest : public ::testing::TestWithParam<Config> {};

TEST_P(DictionaryPropertyTest, MatchesTheModel) {
  const Config& config = GetParam();
  // Printed to stdout outside SCOPED_TRACE, so the seed also appears for runs that pass.
  std::cout << "[   seed   ] " << config.seed << "\n";
  SCOPED_TRACE(config_name(config));
  std::mt19937_64 rng(config.seed);
  const testing::KeySet key_set = testing::random_keys(config.shape, config.count, rng);
  const testing::KeyRanges ranges = testing::adjacent_ranges(key_set, rng);
  Model model;
  // The model assumes ranges iterates in increasing key order, because ord_or_next and upper rely
  // on lower_bound and upper_bound.
  for (const auto& [key, range] : ranges) {
    model.keys.push_back(key);
    model.values.push_back(range);
  }
  std::vector<uint8_t> bytes = testing::build_range_table(ranges, config.block_len);
  // The second argument to to_v2 is true, the form with the end field, as in dictionary_test's
  // "version 2" table.
  if (config.v2) bytes = testing::to_v2(bytes, config.block_len, true);
  const auto dict = testing::open_dictionary<RangeSSTable>(bytes);
  ASSERT_EQ(dict.num_terms(), model.keys.size());

  // At most n present keys, n altered neighbours and the two fixed extremes are queried.
  const size_t n_queries = 2000;
  const std::vector<Key> queries = query_keys(model, config.shape, n_queries, rng);

  // Point lookups.
  for (const Key& key : queries) {
    const TermOrdHit expected = model.ord_or_next(key);
    auto hit = dict.term_ord_or_next(key);
    ASSERT_TRUE(hit) << hit.error().to_string();
    ASSERT_EQ(*hit, expected) << testing::key_text(key);
    auto value = dict.get(key);
    ASSERT_TRUE(value);
    // get must agree with term_ord_or_next: the model value at the found ordinal, or nothing when
    // the key is absent.
    ASSERT_EQ(*value, expected.is_found() ? std::optional<ByteRange>(model.values[expected.ord()])
                                          : std::nullopt)
        << testing::key_text(key);
  }

  // Ordinal lookups: every ordinal of small tables, a sample of large ones,
  // and the first ordinals past the end.
  std::vector<TermOrdinal> ords;
  // Ordinals 0 to 1999 are always covered, or all of them for tables with fewer keys. Random
  // ordinals are added only for tables with more than 2000 keys.
  for (TermOrdinal ord = 0; ord < model.keys.size() && ord < n_queries; ++ord) ords.push_back(ord);
  for (size_t i = 0; i < n_queries && model.keys.size() > n_queries; ++i) {
    ords.push_back(rng() % model.keys.size());
  }
  // The two ordinals past the end must report absence. After a miss, key_buffer keeps its previous
  // contents, so it is not checked.
  ords.push_back(model.keys.size());
  ords.push_back(model.keys.size() + 1);
  std::vector<uint8_t> key_buffer;
  for (TermOrdinal ord : ords) {
    const bool exists = ord < model.keys.size();
    auto found = dict.ord_to_term(ord, key_buffer);
    ASSERT_TRUE(found);
    ASSERT_EQ(*found, exists) << ord;
    if (exists) {
      ASSERT_EQ(key_buffer, model.keys[ord]) << ord;
    }
    auto value = dict.term_info_from_ord(ord);
    ASSERT_TRUE(value);
    ASSERT_EQ(*value, exists ? std::optional<ByteRange>(model.values[ord]) : std::nullopt);
  }

  // Key bounds to ordinal bounds, checked by the keys each selects.
  for (int i = 0; i < 300; ++i) {
    const KeyBound lower = random_bound(queries, rng);
    const KeyBound upper = random_bound(queries, rng);
    auto bounds = dict.term_bounds_to_ord(lower, upper);
    ASSERT_TRUE(bounds);
    // The expected ordinal bounds follow the same rules as term_bounds_to_ord, evaluated on the
    // model.
    OrdBound lower_ord = OrdBound::unbounded();
    OrdBound upper_ord = OrdBound::unbounded();
    if (!lower.is_unbounded()) {
      const TermOrdHit hit = model.ord_or_next(lower.value());
      lower_ord = lower.kind() == BoundKind::Excluded && hit.is_found()
                      ? OrdBound::excluded(hit.ord())
                      : OrdBound::included(hit.ord());
    }
    if (!upper.is_unbounded()) {
      const TermOrdHit hit = model.ord_or_next(upper.value());
      upper_ord = upper.kind() == BoundKind::Included && hit.is_found()
                      ? OrdBound::included(hit.ord())
                      : OrdBound::excluded(hit.ord());
    }
    ASSERT_EQ(bounds->first, lower_ord);
    ASSERT_EQ(bounds->second, upper_ord);
    // The ordinal range holds exactly the keys within the key bounds.
    const TermOrdinal lo = lower.is_unbounded() ? 0
                           : lower.kind() == BoundKind::Included
                               ? model.ord_or_next(lower.value()).ord()
                               : model.upper(lower.value());
    const TermOrdinal from = lower_ord.is_unbounded() ? 0
                             : lower_ord.kind() == BoundKind::Included ? lower_ord.value()
                                                                       : lower_ord.value() + 1;
    ASSERT_EQ(from, lo);
  }

  const auto all = [](const Key&) { return true; };
  const TermOrdinal n = model.keys.size();
  // The whole table.
  ASSERT_EQ(drain(dict.range()), model_entries(model, 0, n, KeyBound::unbounded(),
                                               KeyBound::unbounded(), all));

  // Streams with random key bounds: wide ones, and narrow windows.
  const int n_streams = model.keys.size() > 50000 ? 6 : 40;
  for (int i = 0; i < n_streams; ++i) {
    KeyBound lower = random_bound(queries, rng);
    KeyBound upper = random_bound(queries, rng);
    // Odd iterations use a narrow window between keys at ordinals at and to, with to at most 299
    // later and clamped to the last ordinal. When at equals to and either side is exclusive, the
    // selection is empty.
    if (i % 2 == 1 && !model.keys.empty()) {
      const size_t at = rng() % model.keys.size();
      const size_t to = std::min(model.keys.size() - 1, at + rng() % 300);
      lower = rng() % 2 ? KeyBound::included(model.keys[at]) : KeyBound::excluded(model.keys[at]);
      upper = rng() % 2 ? KeyBound::included(model.keys[to]) : KeyBound::excluded(model.keys[to]);
    }
    auto builder = dict.range();
    builder.lower(lower).upper(upper);
    ASSERT_EQ(drain(builder), model_entries(model, 0, n, lower, upper, all)) << "stream " << i;
  }

  // Streams with ordinal bounds, alone and with key bounds.
  for (int i = 0; i < n_streams; ++i) {
    // a lies in [0, n + 1]. On odd iterations b = a + [0, 299], which may pass the end, so stream
    // ordinal bounds beyond the table are exercised.
    const TermOrdinal a = rng() % (n + 2);
    const TermOrdinal b = i % 2 == 1 ? a + rng() % 300 : rng() % (n + 2);
    auto builder = dict.range();
    TermOrdinal lo = 0;
    TermOrdinal hi = n;
    switch (rng() % 3) {
      case 0: builder.ord_ge(a); lo = a; break;
      case 1: builder.ord_gt(a); lo = a + 1; break;
      default: break;
    }
    switch (rng() % 3) {
      // An inclusive ord_le(b) selects ordinals below b + 1. Example: ord_le(1) selects 0 and 1.
      case 0: builder.ord_le(b); hi = b + 1; break;
      case 1: builder.ord_lt(b); hi = b; break;
      default: break;
    }
    KeyBound lower = KeyBound::unbounded();
    KeyBound upper = KeyBound::unbounded();
    // Every third iteration adds key bounds on top of the ordinal ones, so the stream must apply
    // both at once.
    if (i % 3 == 0) {
      lower = random_bound(queries, rng);
      upper = random_bound(queries, rng);
      builder.lower(lower).upper(upper);
    }
    ASSERT_EQ(drain(builder), model_entries(model, lo, hi, lower, upper, all)) << "stream " << i;
  }

  // Streams filtered by an automaton (keys starting with a random key's first
  // bytes).
  for (int i = 0; i < 10 && !model.keys.empty(); ++i) {
    Key prefix = model.keys[rng() % model.keys.size()];
    // The prefix keeps 0, 1 or 2 leading bytes of a key. Length 0 accepts every key.
    prefix.resize(std::min<size_t>(prefix.size(), rng() % 3));
    const KeyBound lower = i % 2 ? random_bound(queries, rng) : KeyBound::unbounded();
    auto builder = dict.search(test_util::PrefixAutomaton(std::span<const uint8_t>(prefix)));
    builder.lower(lower);
    const auto starts = [&](const Key& key) {
      return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
    };
    ASSERT_EQ(drain(builder), model_entries(model, 0, n, lower, KeyBound::unbounded(), starts))
        << "prefix " << testing::key_text(prefix);
  }
}

// Counts of 1 and 2 test tiny tables. Small block lengths produce many blocks. The last three
// configs reopen the table as version 2. Every seed is distinct, which also keeps the test names
// unique.
std::vector<Config> configs() {
  return {
      {KeyShape::Words, 1, 4000, 1},
      {KeyShape::Words, 2, 0, 2},
      {KeyShape::Words, 60, 30, 3},
      {KeyShape::Words, 5000, 4000, 4},
      {KeyShape::Words, 20000, 40, 5},
      {KeyShape::Words, 200000, 4000, 6},
      {KeyShape::Binary, 1, 4000, 7},
      {KeyShape::Binary, 300, 16, 8},
      {KeyShape::Binary, 20000, 4000, 9},
      {KeyShape::Binary, 20000, 50, 10},
      {KeyShape::LongPrefixes, 3000, 4000, 11},
      {KeyShape::LongPrefixes, 3000, 300, 12},
      {KeyShape::Extremes, 3000, 4000, 13},
      {KeyShape::Extremes, 3000, 20, 14},
      {KeyShape::Words, 5000, 64, 15, true},
      {KeyShape::Binary, 3000, 4000, 16, true},
      {KeyShape::Extremes, 3000, 20, 17, true},
  };
}

// config_name serves as the parameter name, and gtest requires these names to be unique.
INSTANTIATE_TEST_SUITE_P(Shapes, DictionaryPropertyTest, ::testing::ValuesIn(configs()),
                         [](const ::testing::TestParamInfo<Config>& info) {
                           return config_name(info.param);
                         });

}  // namespace
}  // namespace morvane::sstable
