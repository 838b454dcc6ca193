// Byte-exact layouts of small FSTs, the common-input table, packed integers,
// and the errors of opening and building.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "morvane/common/little_endian.h"
#include "morvane/fst/builder.h"
#include "morvane/fst/common_inputs.h"
#include "morvane/fst/fst.h"
#include "morvane/fst/fst_test_util.h"
#include "morvane/fst/pack.h"

namespace morvane::fst {
namespace {

using testing::build_fst;
using testing::Bytes;
using testing::open_fst;
using testing::Oracle;

// Eight little-endian bytes, the width of every header and footer field.
Bytes u64_le(uint64_t v) {
  Bytes out(8);
  store_u64_le(out.data(), v);
  return out;
}

// Header (version 2, type 0), `nodes`, then key count and root address.
Bytes fst_bytes(const Bytes& nodes, uint64_t num_keys, uint64_t root) {
  Bytes out = u64_le(2);
  const Bytes type = u64_le(0);
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), nodes.begin(), nodes.end());
  // The footer holds the key count and then the root address. Nodes start at address 16, and each
  // root in the rows below points at the last byte of its root node: "only the empty key, value 7"
  // fills 16..19 and has root 19.
  const Bytes n = u64_le(num_keys);
  const Bytes r = u64_le(root);
  out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(FstLayoutTest, PackSizeCountsBytesOfTheValue) {
  struct Row {
    uint64_t value;
    uint8_t size;
  };
  // Each pair of rows straddles a byte boundary: the largest value that fits in n bytes and the
  // smallest that needs n+1. Zero still takes one byte.
  const Row rows[] = {{0, 1},
                      {255, 1},
                      {256, 2},
                      {65535, 2},
                      {65536, 3},
                      {(uint64_t{1} << 32) - 1, 4},
                      {uint64_t{1} << 32, 5},
                      {(uint64_t{1} << 48) - 1, 6},
                      {uint64_t{1} << 48, 7},
                      {uint64_t{1} << 56, 8},
                      {~uint64_t{0}, 8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(pack_size(row.value), row.size);
    Bytes packed;
    // Packing with exactly pack_size bytes and unpacking again must give back the original value.
    pack_uint(packed, row.value, row.size);
    ASSERT_EQ(packed.size(), row.size);
    EXPECT_EQ(unpack_uint(packed.data(), row.size), row.value);
  }
}

TEST(FstLayoutTest, CommonInputsInlineTheFirst63Characters) {
  const std::string inlinable = "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
  ASSERT_EQ(inlinable.size(), 63u);
  // common_idx is one-based, so position p in the string has code p + 1; common_input maps the
  // code back to the byte.
  for (size_t p = 0; p < inlinable.size(); ++p) {
    const auto b = static_cast<uint8_t>(inlinable[p]);
    SCOPED_TRACE(inlinable[p]);
    EXPECT_EQ(common_idx(b), p + 1);
    EXPECT_EQ(common_input(static_cast<uint8_t>(p + 1)), b);
  }
  EXPECT_EQ(common_idx('t'), 1);
  // A code of 0 means the byte is not inlined and is stored before the state byte instead.
  EXPECT_EQ(common_idx(0x00), 0);
  // The 64th most common character and everything after it is stored.
  for (char c : std::string("WUV,YKJZXQ;)(~[]$!'*@")) EXPECT_EQ(common_idx(c), 0) << c;
  // The rest of the permutation follows in increasing byte order.
  EXPECT_EQ(common_input_position(0x00), 84);
  EXPECT_EQ(common_input_position(0x01), 85);
  EXPECT_EQ(common_input_position(0xFF), 255);
  // A permutation: every position is taken once.
  std::vector<int> seen(256, 0);
  for (int b = 0; b < 256; ++b) ++seen[common_input_position(static_cast<uint8_t>(b))];
  for (int p = 0; p < 256; ++p) EXPECT_EQ(seen[p], 1) << p;
}

TEST(FstLayoutTest, SmallFstsHaveTheirExactBytes) {
  struct Row {
    const char* name;
    Oracle pairs;
    Bytes nodes;
    uint64_t root;
  };
  // "no keys" and "only the empty key, value 0" have the same empty node area and root 0. Only the
  // footer's key count tells them apart.
  const Row rows[] = {
      {"no keys", {}, {}, 0},
      {"only the empty key, value 0", {{"", 0}}, {}, 0},
      // Final root without transitions: final output, sizes (o = 1), count 0.
      {"only the empty key, value 7", {{"", 7}}, {0x07, 0x01, 0x00, 0x40}, 19},
      // Node after "a": final output 0, output 1, delta 0, input 'b', sizes,
      // state final | 1. Root: one transition to the previous node, 'a'
      // inlined (position 4, code 5).
      {"a=0 ab=1", {{"a", 0}, {"ab", 1}}, {0x00, 0x01, 0x00, 'b', 0x11, 0x41, 0xC5}, 22},
      // One transition to address 0: delta 0, sizes t=1 o=0, 't' inlined.
      {"inlined input", {{"t", 0}}, {0x00, 0x10, 0x81}, 18},
      // The same with 0x00, which is never inlined: stored before the state.
      {"stored input", {{std::string(1, '\0'), 0}}, {0x00, 0x10, 0x00, 0x80}, 19},
      // A non-zero output is packed below the delta (300 = 2C 01, o = 2).
      {"one transition with output", {{"t", 300}}, {0x2C, 0x01, 0x00, 0x12, 0x81}, 20},
      // Root -> previous node: one byte when inlined ('t' code 1)...
      {"next node, inlined", {{"te", 0}}, {0x00, 0x10, 0x82, 0xC1}, 19},
      // ... two when stored.
      {"next node, stored", {{"\x01\x02", 0}}, {0x00, 0x10, 0x02, 0x80, 0x01, 0xC0}, 21},
      // The suffix "bc" is written once and shared; the root pushes the
      // ordinals onto its transitions: outputs 1 ('x') and 0 ('a'), deltas 1
      // and 1, inputs 'x' and 'a' (transition 1 first), sizes, state k = 2.
      {"shared suffix",
       {{"abc", 0}, {"xbc", 1}},
       {0x00, 0x10, 0x8A, 0xDA, 0x01, 0x00, 0x01, 0x01, 'x', 'a', 0x11, 0x02},
       27},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = build_fst(row.pairs);
    // The whole output is compared, header and footer included, before every key is read back
    // through get.
    EXPECT_EQ(bytes, fst_bytes(row.nodes, row.pairs.size(), row.root));
    const Fst fst = open_fst(bytes);
    EXPECT_EQ(fst.num_keys(), row.pairs.size());
    for (const auto& [key, value] : row.pairs) {
      auto got = fst.get(key);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, std::optional<uint64_t>(value)) << key;
    }
  }
}

// 32 bytes is the 16-byte header plus the 16-byte footer, with no node bytes.
TEST(FstLayoutTest, EmptyFstIs32BytesAndHoldsNothing) {
  const Bytes bytes = build_fst({});
  ASSERT_EQ(bytes.size(), 32u);
  const Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.num_keys(), 0u);
  EXPECT_EQ(fst.root_addr(), 0u);
  EXPECT_EQ(*fst.get(""), std::nullopt);
  EXPECT_EQ(*fst.get("a"), std::nullopt);
  auto stream = fst.stream();
  EXPECT_FALSE(stream.advance());
  // An empty FST ends its stream at once, and without an error.
  EXPECT_FALSE(stream.error().has_value());
}

TEST(FstLayoutTest, KeysAAndAb) {
  const Fst fst = open_fst(build_fst({{"a", 0}, {"ab", 1}}));
  EXPECT_EQ(*fst.get("a"), std::optional<uint64_t>(0));
  EXPECT_EQ(*fst.get("ab"), std::optional<uint64_t>(1));
  // These cover a neighbour byte, the empty key (a prefix of both stored keys) and an extension of
  // a stored key; all must come back absent.
  EXPECT_EQ(*fst.get("b"), std::nullopt);
  EXPECT_EQ(*fst.get(""), std::nullopt);
  EXPECT_EQ(*fst.get("abc"), std::nullopt);
}

// A root with k single-byte keys (ordinal values) is one node with k
// transitions: k outputs, k zero deltas, k inputs (transition k-1 first),
// the index only above 32 transitions, sizes, the count byte for k >= 64.
TEST(FstLayoutTest, TransitionIndexOnlyAbove32AndCountByteFrom64) {
  // The values of k sit on each side of the boundaries: 32/33 for the index, 63/64 for the count
  // byte, and 256 for a full fan-out.
  for (int k : {2, 32, 33, 63, 64, 200, 256}) {
    SCOPED_TRACE(k);
    Oracle pairs;
    std::vector<uint8_t> inputs;
    for (int i = 0; i < k; ++i) {
      // Spread the inputs over the byte range so the index is exercised.
      const auto b = static_cast<uint8_t>(k == 256 ? i : (i * 255) / (k - 1));
      inputs.push_back(b);
      pairs[std::string(1, static_cast<char>(b))] = static_cast<uint64_t>(i);
    }
    ASSERT_EQ(pairs.size(), static_cast<size_t>(k));
    Bytes node;
    // Outputs are the ordinals and deltas are all zero; each group is written from transition k-1
    // down to 0.
    for (int i = k - 1; i >= 0; --i) node.push_back(static_cast<uint8_t>(i));
    for (int i = k - 1; i >= 0; --i) node.push_back(0);
    for (int i = k - 1; i >= 0; --i) node.push_back(inputs[i]);
    if (k > 32) {
      // The index has one entry per byte value: the transition number for present inputs, and 255
      // for every absent one.
      Bytes index(256, 255);
      for (int i = 0; i < k; ++i) index[inputs[i]] = static_cast<uint8_t>(i);
      node.insert(node.end(), index.begin(), index.end());
    }
    // Sizes byte for one-byte transitions and one-byte outputs, by the same reading as 0x10 (t=1,
    // o=0) in the rows above.
    node.push_back(0x11);
    // From 64 transitions the count goes in its own byte and the state byte's count is 0. The test
    // expects 256 to be written as 1.
    if (k >= 64) node.push_back(static_cast<uint8_t>(k == 256 ? 1 : k));
    node.push_back(static_cast<uint8_t>(k <= 63 ? k : 0));

    const Bytes bytes = build_fst(pairs);
    // The root is the node's last byte. For k = 2 the node is 8 bytes (two outputs, two deltas,
    // two inputs, sizes, state), so the root is 16 + 8 - 1 = 23.
    EXPECT_EQ(bytes, fst_bytes(node, k, 16 + node.size() - 1));
    const Fst fst = open_fst(bytes);
    // Every single-byte key is probed, so the absent inputs between the spread-out ones must be
    // rejected both with and without the index.
    for (int b = 0; b < 256; ++b) {
      const std::string key(1, static_cast<char>(b));
      auto it = pairs.find(key);
      auto got = fst.get(key);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, it == pairs.end() ? std::nullopt : std::optional<uint64_t>(it->second)) << b;
    }
  }
}

// Only the version field is rewritten. This reads correctly because no node here has more than 32
// transitions, so the version-2 index never appears and has_index makes no difference.
TEST(FstLayoutTest, Version1IsReadable) {
  Bytes bytes = build_fst({{"a", 0}, {"ab", 1}, {"b", 2}});
  store_u64_le(bytes.data(), 1);
  const Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.version(), 1u);
  EXPECT_EQ(*fst.get("ab"), std::optional<uint64_t>(1));
  EXPECT_EQ(*fst.get("b"), std::optional<uint64_t>(2));
}

TEST(FstLayoutTest, OpenRejectsWhatCannotBeAnFst) {
  const Bytes valid = build_fst({{"a", 0}, {"ab", 1}});
  const std::string format_text =
      "Error opening FST: An unknown error occurred. This usually means you're trying\n"
      "to read data that isn't actually an encoded FST.";
  struct Row {
    const char* name;
    Bytes bytes;
    FstErrorKind kind;
  };
  std::vector<Row> rows;
  // One byte short of the 32-byte minimum.
  rows.push_back({"31 bytes", Bytes(31, 0), FstErrorKind::Format});
  {
    Bytes b = build_fst({});
    // Offset 16 is where the footer begins, so the extra byte sits between header and footer and
    // breaks the rule that root 0 means exactly 32 bytes.
    b.insert(b.begin() + 16, 0);
    rows.push_back({"root 0 but 33 bytes", b, FstErrorKind::Format});
  }
  {
    Bytes b = build_fst({});
    // In the 32-byte empty FST, offset 16 is the key count.
    store_u64_le(b.data() + 16, 2);
    rows.push_back({"root 0 with two keys", b, FstErrorKind::Format});
  }
  {
    Bytes b = valid;
    store_u64_le(b.data() + b.size() - 8, 7);
    rows.push_back({"root inside the header", b, FstErrorKind::Format});
  }
  {
    Bytes b = valid;
    // size - 16 is the first footer byte, one past the end of the node area.
    store_u64_le(b.data() + b.size() - 8, b.size() - 16);
    rows.push_back({"root inside the footer", b, FstErrorKind::Format});
  }
  {
    Bytes b = valid;
    store_u64_le(b.data() + b.size() - 16, 0);
    // The key count is set to 0 while the root address still points at a written node.
    rows.push_back({"written root but no keys", b, FstErrorKind::Format});
  }
  {
    Bytes b = valid;
    store_u64_le(b.data(), 3);
    rows.push_back({"version 3", b, FstErrorKind::Version});
  }
  {
    Bytes b = valid;
    store_u64_le(b.data(), 0);
    rows.push_back({"version 0", b, FstErrorKind::Version});
  }
  // Every Format row must give the single fixed text, whatever the cause.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fst = Fst::open(testing::exact_bytes(row.bytes));
    ASSERT_FALSE(fst);
    EXPECT_EQ(fst.error().kind(), row.kind);
    if (row.kind == FstErrorKind::Format) {
      EXPECT_EQ(fst.error().message(), format_text);
    }
  }
  // Reopens the last row, version 0, to check the version text, where the expected version is 2.
  auto v3 = Fst::open(testing::exact_bytes(rows.back().bytes));
  ASSERT_FALSE(v3);
  EXPECT_EQ(v3.error().message().rfind(
                "Error opening FST: expected API version 2, got API version 0. ", 0),
            0u)
      << v3.error().message();
}

TEST(FstLayoutTest, BuilderRejectsDuplicateAndOutOfOrderKeys) {
  struct Row {
    const char* name;
    std::vector<std::string> keys;  // the last one is rejected
    FstErrorKind kind;
    std::string message;
  };
  const Row rows[] = {
      {"duplicate", {"a", "a"}, FstErrorKind::DuplicateKey, "Error inserting duplicate key: a."},
      {"duplicate empty key",
       {"", ""},
       FstErrorKind::DuplicateKey,
       "Error inserting duplicate key: ."},
      {"out of order",
       {"b", "a"},
       FstErrorKind::OutOfOrder,
       "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\n"
       "inserted in lexicographic order."},
      {"prefix after its extension",
       {"ab", "a"},
       FstErrorKind::OutOfOrder,
       "Error inserting out-of-order key: a. (Previous key was ab.) Keys must be\n"
       "inserted in lexicographic order."},
      {"binary keys are shown as byte lists",
       {"\xC3\xFF", "\xC3"},
       FstErrorKind::OutOfOrder,
       "Error inserting out-of-order key: [195]. (Previous key was [195, 255].) Keys must be\n"
       "inserted in lexicographic order."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes out;
    VecWriter writer(out);
    auto builder = Builder::create(writer);
    ASSERT_TRUE(builder);
    // Every key but the last is inserted with its index as the value; the last one gets 99 and
    // must fail.
    for (size_t i = 0; i + 1 < row.keys.size(); ++i) ASSERT_TRUE(builder->insert(row.keys[i], i));
    auto rejected = builder->insert(row.keys.back(), 99);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().kind(), row.kind);
    EXPECT_EQ(rejected.error().message(), row.message);
    // Key-order errors become IoError kind Other, not InvalidData.
    EXPECT_EQ(rejected.error().to_io_error().kind(), IoErrorKind::Other);
  }
}

TEST(FstLayoutTest, RejectedKeyLeavesTheBuilderUnchanged) {
  Bytes out;
  VecWriter writer(out);
  auto builder = Builder::create(writer);
  ASSERT_TRUE(builder);
  ASSERT_TRUE(builder->insert("abc", 0));
  // First an out-of-order key ("ab" before "abc") and then a duplicate ("abc"); both are rejected.
  ASSERT_FALSE(builder->insert("ab", 1));
  ASSERT_FALSE(builder->insert("abc", 1));
  ASSERT_TRUE(builder->insert("abd", 1));
  ASSERT_TRUE(builder->finish());
  EXPECT_EQ(builder->num_keys(), 2u);
  // The output matching a build of just the two accepted keys shows the rejected inserts wrote
  // nothing and left no state behind.
  EXPECT_EQ(out, build_fst({{"abc", 0}, {"abd", 1}}));
}

// Accepts `budget` bytes, then fails every write.
class FailingWriter final : public Write {
 public:
  explicit FailingWriter(size_t budget) : budget_(budget) {}
  // A write larger than what is left fails as a whole; a write that fits is taken in full and
  // reduces the budget. Nothing is ever partly written.
  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override {
    if (bytes.size() > budget_) return Err(IoError(IoErrorKind::Other, "disk full"));
    budget_ -= bytes.size();
    return bytes.size();
  }
  IoResult flush() override { return Ok(); }

 private:
  size_t budget_;
};

TEST(FstLayoutTest, WriterFailuresComeBackAsIoErrors) {
  // Budgets below 16 cannot hold the header; 16 and 39 hold the header but not the 40-byte whole.
  for (size_t budget : {0, 15, 16, 39}) {  // the whole FST is 40 bytes
    SCOPED_TRACE(budget);
    FailingWriter writer(budget);
    auto builder = Builder::create(writer);
    if (!builder) {
      // A failure at create is only allowed when the budget cannot take the 16-byte header.
      EXPECT_LT(budget, 16u);
      EXPECT_EQ(builder.error().kind(), FstErrorKind::Io);
      // The converted error equals the writer's own IoError, kind and text alike.
      EXPECT_EQ(builder.error().to_io_error(), IoError(IoErrorKind::Other, "disk full"));
      continue;
    }
    ASSERT_TRUE(builder->insert("a", 0));
    ASSERT_TRUE(builder->insert("b", 1));
    auto finished = builder->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind(), FstErrorKind::Io);
    // The message is the writer's text alone, with no "Error ..." prefix added.
    EXPECT_EQ(finished.error().message(), "disk full");
  }
}

}  // namespace
}  // namespace morvane::fst
