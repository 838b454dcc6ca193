// Dictionary lookups on small tables with known answers, opening errors, the
// version-2 reader, and the writer's contract checks.
#include "morvane/sstable/dictionary.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/little_endian.h"
#include "morvane/sstable/sstable_test_util.h"
#include "morvane/sstable/sstable_v2_test_util.h"
#include "morvane/test_util/prefix_automaton.h"

namespace morvane::sstable {
namespace {

using testing::Key;
using testing::key_of;

// KeySet iterates in sorted order, so the ordinals run from apple 0 to tangerine 25. The tests
// below rely on this numbering.
testing::KeySet fruit_keys() {
  testing::KeySet keys;
  for (const char* word : {"apple", "apricot", "banana", "blackberry", "blueberry", "cherry",
                           "date", "elderberry", "fig", "grape", "guava", "kiwi", "lemon",
                           "lime", "mango", "melon", "nectarine", "orange", "papaya", "peach",
                           "pear", "plum", "quince", "raspberry", "strawberry", "tangerine"}) {
    keys.insert(key_of(word));
  }
  return keys;
}

// The same keys as one block, as blocks of a few keys (v3 with an FST), and
// as the version-2 form of the latter.
std::vector<std::pair<std::string, std::vector<uint8_t>>> fruit_tables() {
  const testing::KeySet keys = fruit_keys();
  // With a threshold of 16 the 26 keys are split into several blocks. The same bytes are converted
  // to both version-2 forms.
  const std::vector<uint8_t> many_blocks = testing::build_void_table(keys, 16);
  return {
      {"single block", testing::build_void_table(keys, 4000)},
      {"many blocks", many_blocks},
      {"version 2", testing::to_v2(many_blocks, 20, true)},
      {"version 2 without end field", testing::to_v2(many_blocks, 4000, false)},
  };
}

// Each absent key is answered with its successor's ordinal. "applf" sorts after apple and gives
// apricot's 1. "b" gives banana's 2. "zzz" and "\xff" sort past tangerine and give 26, the key
// count. "" gives 0 because the set holds no empty key.
TEST(DictionaryTest, TermOrdOrNext) {
  struct Row {
    const char* key;
    TermOrdHit expected;
  };
  const std::vector<Row> rows = {
      {"", TermOrdHit::not_found(0)},
      {"aaa", TermOrdHit::not_found(0)},
      {"apple", TermOrdHit::found(0)},
      {"applf", TermOrdHit::not_found(1)},
      {"apricot", TermOrdHit::found(1)},
      {"b", TermOrdHit::not_found(2)},
      {"blackberry", TermOrdHit::found(3)},
      {"blackberrz", TermOrdHit::not_found(4)},
      {"cherry", TermOrdHit::found(5)},
      {"mango", TermOrdHit::found(14)},
      {"mangp", TermOrdHit::not_found(15)},
      {"tangerine", TermOrdHit::found(25)},
      {"tangerinf", TermOrdHit::not_found(26)},
      {"zzz", TermOrdHit::not_found(26)},
      {"\xff", TermOrdHit::not_found(26)},
  };
  // Every form of the table, whether one block, many blocks or either version-2 layout, must give
  // the same answers.
  for (const auto& [name, bytes] : fruit_tables()) {
    SCOPED_TRACE(name);
    const auto dict = testing::open_dictionary<VoidSSTable>(bytes);
    EXPECT_EQ(dict.num_terms(), 26u);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.key);
      auto hit = dict.term_ord_or_next(row.key);
      ASSERT_TRUE(hit) << hit.error().to_string();
      EXPECT_EQ(*hit, row.expected);
      auto ord = dict.term_ord(row.key);
      ASSERT_TRUE(ord);
      // term_ord and get must find exactly the keys that term_ord_or_next reports as found.
      EXPECT_EQ(ord->has_value(), row.expected.is_found());
      auto value = dict.get(row.key);
      ASSERT_TRUE(value);
      EXPECT_EQ(value->has_value(), row.expected.is_found());
    }
    std::vector<uint8_t> key;
    for (TermOrdinal ord = 0; ord < 26; ++ord) {
      auto found = dict.ord_to_term(ord, key);
      ASSERT_TRUE(found);
      ASSERT_TRUE(*found);
      // A fresh sorted fruit_keys() is stepped to ordinal ord to give the expected key.
      EXPECT_EQ(*std::next(fruit_keys().begin(), static_cast<ptrdiff_t>(ord)), key);
    }
    // Ordinal 26 is one past the end, so ord_to_term returns false.
    auto past = dict.ord_to_term(26, key);
    ASSERT_TRUE(past);
    EXPECT_FALSE(*past);
  }
}

TEST(DictionaryTest, TermBoundsToOrd) {
  using B = KeyBound;
  struct Row {
    const char* name;
    B lower;
    B upper;
    OrdBound lower_ord;
    OrdBound upper_ord;
  };
  // "c" is absent and its successor is cherry (5), so both lower kinds give included(5). "figs" is
  // absent and its successor is grape (9), so both upper kinds give excluded(9). An absent "a"
  // gives not_found(0): the excluded lower becomes included(0) and the included upper becomes
  // excluded(0), an empty range.
  const std::vector<Row> rows = {
      {"unbounded", B::unbounded(), B::unbounded(), OrdBound::unbounded(), OrdBound::unbounded()},
      {"inclusive, present", B::included(key_of("cherry")), B::included(key_of("fig")),
       OrdBound::included(5), OrdBound::included(8)},
      {"inclusive, absent", B::included(key_of("c")), B::included(key_of("figs")),
       OrdBound::included(5), OrdBound::excluded(9)},
      {"exclusive, present", B::excluded(key_of("cherry")), B::excluded(key_of("fig")),
       OrdBound::excluded(5), OrdBound::excluded(8)},
      {"exclusive, absent", B::excluded(key_of("c")), B::excluded(key_of("figs")),
       OrdBound::included(5), OrdBound::excluded(9)},
      {"beyond the last key", B::included(key_of("zz")), B::excluded(key_of("zz")),
       OrdBound::included(26), OrdBound::excluded(26)},
      {"before the first key", B::excluded(key_of("a")), B::included(key_of("a")),
       OrdBound::included(0), OrdBound::excluded(0)},
  };
  for (const auto& [name, bytes] : fruit_tables()) {
    SCOPED_TRACE(name);
    const auto dict = testing::open_dictionary<VoidSSTable>(bytes);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      auto bounds = dict.term_bounds_to_ord(row.lower, row.upper);
      ASSERT_TRUE(bounds);
      EXPECT_EQ(bounds->first, row.lower_ord);
      EXPECT_EQ(bounds->second, row.upper_ord);
    }
  }
}

// Uses EXPECT so it can still return the keys collected before a failure.
template <class S, class A>
std::vector<std::string> collect(const StreamerBuilder<S, A>& builder) {
  auto stream = builder.into_stream();
  EXPECT_TRUE(stream);
  std::vector<std::string> keys;
  while (true) {
    auto more = stream->advance();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    keys.emplace_back(stream->key().begin(), stream->key().end());
  }
  return keys;
}

// Accepts keys containing the byte `needle`. Its state has no default
// constructor, which streams must not need.
struct ContainsByte {
  // Has only an explicit constructor and no default one, so code that needs a default-constructed
  // State would fail to compile.
  struct State {
    explicit State(bool s) : seen(s) {}
    bool seen;
  };
  // seen becomes true at the first needle byte and stays true for the rest of the key.
  uint8_t needle;
  State start() const { return State(false); }
  bool is_match(const State& s) const { return s.seen; }
  // Always true, so no keys are skipped early and every key reaches is_match.
  bool may_match(const State&) const { return true; }
  State accept(const State& s, uint8_t b) const { return State(s.seen || b == needle); }
};

TEST(DictionaryTest, StreamsWithBoundsAndAutomata) {
  using V = std::vector<std::string>;
  for (const auto& [name, bytes] : fruit_tables()) {
    SCOPED_TRACE(name);
    const auto dict = testing::open_dictionary<VoidSSTable>(bytes);
    // Key bounds are compared bytewise: "d" excludes nothing among the keys starting with b and c,
    // and ge("m").lt("m") selects nothing.
    EXPECT_EQ(collect(dict.range().ge("b").lt("d")),
              (V{"banana", "blackberry", "blueberry", "cherry"}));
    EXPECT_EQ(collect(dict.range().gt("banana").le("cherry")),
              (V{"blackberry", "blueberry", "cherry"}));
    EXPECT_EQ(collect(dict.range().ge("tangerine")), (V{"tangerine"}));
    EXPECT_EQ(collect(dict.range().gt("tangerine")), V{});
    EXPECT_EQ(collect(dict.range().lt("apple")), V{});
    EXPECT_EQ(collect(dict.range().ge("m").lt("m")), V{});
    // Ordinals 20 to 22 are pear, plum and quince. ord_gt(24) leaves only tangerine (25).
    EXPECT_EQ(collect(dict.range().ord_ge(20).ord_lt(23)), (V{"pear", "plum", "quince"}));
    EXPECT_EQ(collect(dict.range().ord_gt(24)), (V{"tangerine"}));
    EXPECT_EQ(collect(dict.range().ord_le(1)), (V{"apple", "apricot"}));
    EXPECT_EQ(collect(dict.range().ord_ge(26)), V{});
    EXPECT_EQ(collect(dict.range().ord_lt(0)), V{});
    // Key and ordinal bounds combine: ge("b") starts at banana (2), and ord_lt(3) stops before
    // blackberry (3).
    EXPECT_EQ(collect(dict.range().ge("b").ord_lt(3)), (V{"banana"}));
    EXPECT_EQ(collect(dict.range().ord_ge(3).le("blueberry")), (V{"blackberry", "blueberry"}));
    EXPECT_EQ(collect(dict.search(ContainsByte{'w'})), (V{"kiwi", "strawberry"}));
    const test_util::PrefixAutomaton p("p");
    EXPECT_EQ(collect(dict.search(p)), (V{"papaya", "peach", "pear", "plum"}));
    // The automaton and both bound kinds apply together: after peach and below ordinal 22, only
    // pear (20) and plum (21) remain.
    EXPECT_EQ(collect(dict.search(p).gt("peach").ord_lt(22)), (V{"pear", "plum"}));
    // A lower bound below every key removes nothing from the automaton's matches.
    EXPECT_EQ(collect(dict.search(test_util::PrefixAutomaton("pe")).ge("a")), (V{"peach", "pear"}));

    auto stream = dict.range().ge("lemon").lt("mango").into_stream();
    ASSERT_TRUE(stream);
    std::vector<TermOrdinal> ords;
    while (true) {
      auto more = stream->advance();
      ASSERT_TRUE(more);
      if (!*more) break;
      ords.push_back(stream->term_ord());
    }
    // lemon is 12 and lime is 13. mango (14) is excluded by lt.
    EXPECT_EQ(ords, (std::vector<TermOrdinal>{12, 13}));
  }
}

TEST(DictionaryTest, RangeValuesSpanBlocks) {
  testing::KeyRanges ranges;
  size_t offset = 17;
  for (int i = 0; i < 500; ++i) {
    // The values are adjacent ranges starting at 17, with lengths cycling through 0, 13, ..., 78,
    // so every seventh range is empty. Example: [17, 17), [17, 30), [30, 56). The keys
    // "column.1000" to "column.1499" all have the same length, so byte order matches numeric
    // order.
    const size_t len = static_cast<size_t>(i % 7) * 13;
    ranges.emplace(key_of("column." + std::to_string(1000 + i)), ByteRange{offset, offset + len});
    offset += len;
  }
  // A threshold of 100 spreads the 500 keys over many blocks. Each value is checked by key, by
  // ordinal and through the stream.
  const std::vector<uint8_t> v3 = testing::build_range_table(ranges, 100);
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
           {"version 3", v3}, {"version 2", testing::to_v2(v3, 64, true)}}) {
    SCOPED_TRACE(name);
    const auto dict = testing::open_dictionary<RangeSSTable>(bytes);
    TermOrdinal ord = 0;
    for (const auto& [key, range] : ranges) {
      auto value = dict.get(key);
      ASSERT_TRUE(value);
      ASSERT_EQ(*value, std::optional<ByteRange>(range)) << testing::key_text(key);
      auto by_ord = dict.term_info_from_ord(ord++);
      ASSERT_TRUE(by_ord);
      ASSERT_EQ(*by_ord, std::optional<ByteRange>(range));
    }
    auto stream = dict.stream();
    ASSERT_TRUE(stream);
    auto it = ranges.begin();
    while (true) {
      auto more = stream->advance();
      ASSERT_TRUE(more);
      if (!*more) break;
      ASSERT_NE(it, ranges.end());
      EXPECT_EQ(Key(stream->key().begin(), stream->key().end()), it->first);
      EXPECT_EQ(stream->value(), it->second);
      ++it;
    }
    // The stream must yield no more and no fewer entries than the ranges.
    EXPECT_EQ(it, ranges.end());
  }
}

TEST(DictionaryTest, EmptyTablesAndTheEmptyKey) {
  // The empty table opens with 0 keys. Every lookup gives not_found(0), and its stream ends at the
  // first advance.
  const auto empty = Dictionary<VoidSSTable>::empty();
  EXPECT_EQ(empty.num_terms(), 0u);
  auto hit = empty.term_ord_or_next("anything");
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, TermOrdHit::not_found(0));
  auto stream = empty.stream();
  ASSERT_TRUE(stream);
  auto more = stream->advance();
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);

  // The empty key sorts first and may start a table.
  testing::KeySet keys = {Key{}, key_of("a"), key_of("b")};
  // Block length 0 and 4000 put the three keys in separate blocks and in a single block,
  // respectively.
  for (size_t block_len : {size_t{0}, size_t{4000}}) {
    SCOPED_TRACE(block_len);
    const auto dict =
        testing::open_dictionary<VoidSSTable>(testing::build_void_table(keys, block_len));
    auto ord = dict.term_ord("");
    ASSERT_TRUE(ord);
    EXPECT_EQ(*ord, std::optional<TermOrdinal>(0));
    auto b = dict.term_ord("b");
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, std::optional<TermOrdinal>(2));
    // The buffer starts non-empty to show that ord_to_term replaces its contents with the empty
    // key instead of appending.
    std::vector<uint8_t> key = {1};
    auto found = dict.ord_to_term(0, key);
    ASSERT_TRUE(found && *found);
    EXPECT_TRUE(key.empty());
  }
}

std::vector<uint8_t> with_footer(std::vector<uint8_t> bytes, uint64_t index_offset,
                                 uint64_t num_terms, uint32_t version) {
  // The footer is the last 20 bytes: u64 index offset, u64 key count and u32 version, all
  // little-endian. It is overwritten in place, so bytes must hold at least 20.
  const size_t at = bytes.size() - 20;
  store_u64_le(bytes.data() + at, index_offset);
  store_u64_le(bytes.data() + at + 8, num_terms);
  store_u32_le(bytes.data() + at + 16, version);
  return bytes;
}

TEST(DictionaryTest, OpeningErrors) {
  const testing::KeySet keys = fruit_keys();
  const std::vector<uint8_t> many = testing::build_void_table(keys, 16);
  const size_t index_offset = load_u64_le(many.data() + many.size() - 20);
  // The FST length is the u64 stored just before the footer, 28 bytes from the end.
  const uint64_t fst_len = load_u64_le(many.data() + many.size() - 28);
  std::vector<uint8_t> short_fst = many;
  // 31 is one byte short of the 32 the matching row requires.
  store_u64_le(short_fst.data() + short_fst.size() - 28, 31);
  std::vector<uint8_t> fst_version_3 = many;
  // The first u64 of the index area is the value the "FST version 3" row names.
  store_u64_le(fst_version_3.data() + index_offset, 3);
  std::vector<uint8_t> fst_too_long = many;
  // Adding 1000 makes the FST reach past the index area.
  store_u64_le(fst_too_long.data() + fst_too_long.size() - 28, fst_len + 1000);
  // The address store follows the FST: with a metadata length of 0 it holds
  // no block, although the FST names blocks and the footer counts keys.
  std::vector<uint8_t> no_address_groups = many;
  store_u64_le(no_address_groups.data() + index_offset + fst_len, 0);
  // Setting the key count to 0 shows that the empty address store is rejected even when no keys
  // are claimed.
  const std::vector<uint8_t> no_address_groups_no_keys =
      with_footer(no_address_groups, index_offset, 0, 3);

  std::vector<uint8_t> v2_bad_flag = testing::to_v2(many, 20, true);
  // The byte the row calls the damaged index block's flag is set to 7, the same value
  // StreamEndsWithAnErrorOnADamagedBlock uses as a bad block flag.
  v2_bad_flag[index_offset + 4] = 7;
  std::vector<uint8_t> v2_cut = testing::to_v2(many, 20, true);
  // The first u32 at the index offset is set to 100000, a length far beyond the file, which the
  // row treats as a truncated index block.
  store_u32_le(v2_cut.data() + index_offset, 100000);

  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  };
  // Fewer than 20 bytes cannot hold the footer, which gives an end-of-file error. An index offset
  // of size - 19 points inside the footer. size - 27 leaves 7 bytes of index area before the
  // footer, one short of 8.
  const std::vector<Row> rows = {
      {"no bytes", {}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"19 bytes", std::vector<uint8_t>(19, 0), IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"version 4", with_footer(many, index_offset, 26, 4), IoErrorKind::InvalidData,
       "Unsupported sstable version, expected one of [2, 3], found 4"},
      {"version 1", with_footer(many, index_offset, 26, 1), IoErrorKind::InvalidData,
       "Unsupported sstable version, expected one of [2, 3], found 1"},
      {"index offset past the footer", with_footer(many, many.size() - 19, 26, 3),
       IoErrorKind::InvalidData, "SSTable corruption"},
      {"index area shorter than 8 bytes", with_footer(many, many.size() - 27, 26, 3),
       IoErrorKind::InvalidData, "SSTable corruption"},
      {"FST shorter than 32 bytes", short_fst, IoErrorKind::InvalidData, "SSTable corruption"},
      {"FST version 3", fst_version_3, IoErrorKind::InvalidData, "SSTable corruption"},
      {"FST length past the index", fst_too_long, IoErrorKind::InvalidData, "SSTable corruption"},
      {"address store without groups", no_address_groups, IoErrorKind::InvalidData,
       "SSTable corruption"},
      {"address store without groups, no keys", no_address_groups_no_keys,
       IoErrorKind::InvalidData, "SSTable corruption"},
      {"version 2 with a damaged index block", v2_bad_flag, IoErrorKind::InvalidData,
       "SSTable corruption"},
      {"version 2 with a truncated index block", v2_cut, IoErrorKind::InvalidData,
       "SSTable corruption"},
  };
  // Each row must fail to open with exactly the listed kind and message.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto dict = Dictionary<VoidSSTable>::from_bytes(OwnedBytes::from_vector(row.bytes));
    ASSERT_FALSE(dict);
    EXPECT_EQ(dict.error().kind(), row.kind);
    EXPECT_EQ(dict.error().message(), row.message);
  }
}

TEST(DictionaryTest, StreamEndsWithAnErrorOnADamagedBlock) {
  std::vector<uint8_t> bytes = testing::build_void_table(fruit_keys(), 16);
  // Blocks [0, 24) apple..banana and [24, 48): a bad flag on the second.
  ASSERT_EQ(load_u32_le(bytes.data() + 24) + 4, 48 - 24u);
  bytes[24 + 4] = 7;
  const auto dict = testing::open_dictionary<VoidSSTable>(bytes);
  auto stream = dict.stream();
  ASSERT_TRUE(stream);
  std::vector<std::string> keys;
  while (true) {
    auto more = stream->advance();
    if (!more) {
      EXPECT_EQ(more.error().message(), "SSTable corruption");
      break;
    }
    ASSERT_TRUE(*more) << "the stream must not end quietly";
    keys.emplace_back(stream->key().begin(), stream->key().end());
  }
  // The first block's keys are yielded in full before the error surfaces.
  EXPECT_EQ(keys, (std::vector<std::string>{"apple", "apricot", "banana"}));
  // After the error the stream reports its end rather than repeating the error.
  auto after = stream->advance();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  // Point lookups in the damaged block fail the same way; others still work.
  auto damaged = dict.term_ord("blackberry");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "SSTable corruption");
  // cherry lies outside the damaged block, so its lookup still succeeds.
  auto intact = dict.term_ord("cherry");
  ASSERT_TRUE(intact);
  EXPECT_EQ(*intact, std::optional<TermOrdinal>(5));
}

TEST(DictionaryTest, OpensASliceOfALargerFile) {
  const std::vector<uint8_t> table = testing::build_void_table(fruit_keys(), 16);
  // 100 bytes before the table and 50 after it.
  std::vector<uint8_t> file(100 + table.size() + 50, 0xDD);
  std::fill(file.begin(), file.begin() + 100, 0xEE);
  std::copy(table.begin(), table.end(), file.begin() + 100);
  const FileSlice whole(OwnedBytes::from_vector(file));
  auto dict = Dictionary<VoidSSTable>::open(whole.slice({100, 100 + table.size()}));
  ASSERT_TRUE(dict);
  auto ord = dict->term_ord("quince");
  ASSERT_TRUE(ord);
  EXPECT_EQ(*ord, std::optional<TermOrdinal>(22));
}

TEST(SSTableWriterDeathTest, RejectsKeysOutOfOrder) {
  auto insert_two = [](std::string_view first, std::string_view second, size_t block_len) {
    std::vector<uint8_t> bytes;
    VecWriter out(bytes);
    Writer<VoidSSTable> writer(out, block_len);
    (void)writer.insert(first, Void{});
    (void)writer.insert(second, Void{});
  };
  // Keys must strictly increase: a smaller, a shorter prefix, an equal or an empty second key each
  // abort. The messages print keys as decimal byte lists, for example "abc" as [97, 98, 99].
  EXPECT_DEATH(insert_two("abc", "abb", 4000),
               "Keys should be increasing\\. \\(\\[97, 98, 99\\] > \\[97, 98, 98\\]\\)");
  EXPECT_DEATH(insert_two("abc", "ab", 4000),
               "Keys should be increasing\\. \\(\\[97, 98, 99\\] > \\[97, 98\\]\\)");
  EXPECT_DEATH(insert_two("abc", "abc", 4000),
               "Keys should be increasing\\. \\(\\[97, 98, 99\\] > \\[97, 98, 99\\]\\)");
  EXPECT_DEATH(insert_two("a", "", 4000), "Keys should be increasing\\. \\(\\[97\\] > \\[\\]\\)");
  // Across a block boundary the check is the index key shortening's.
  EXPECT_DEATH(insert_two("abc", "abb", 0), "assertion failed: &left\\[\\.\\.\\] < right");
}

TEST(SSTableWriterDeathTest, RejectsNonAdjacentRanges) {
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  Writer<RangeSSTable> writer(out);
  ASSERT_TRUE(writer.insert("a", ByteRange{0, 10}));
  // Each range must start where the previous one ended: [0, 10) followed by a range starting at 11
  // aborts.
  EXPECT_DEATH((void)writer.insert("b", ByteRange{11, 20}),
               "assertion failed: range.start == previous range end \\(11 != 10\\)");
}

}  // namespace
}  // namespace morvane::sstable
