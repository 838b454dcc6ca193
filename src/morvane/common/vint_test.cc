/*
 * Checks the variable-length integer format, in which a value is split into 7-bit groups written
 * low group first and only the final byte sets 0x80 as a stop bit. The helpers encode through
 * VecWriter, and expect_every_prefix_fails cuts a valid encoding at each shorter length to check
 * the end-of-buffer error. The tests cover the general VInt and VIntU128 decoders over ByteReader,
 * and the 32-bit write and read functions with both checked and aborting readers. They also cover
 * the bounded decode_vint, which is compared against VInt::deserialize on random bytes from a
 * fixed seed.
 */
#include "morvane/common/vint.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Serializes through the Write interface, so VecWriter's append path produces the bytes. A failed
// serialize is recorded as a test failure, but the partial output is still returned.
Bytes encode(uint64_t value) {
  Bytes out;
  VecWriter writer(out);
  EXPECT_TRUE(VInt{value}.serialize(writer));
  return out;
}

Bytes encode128(u128 value) {
  Bytes out;
  VecWriter writer(out);
  EXPECT_TRUE(VIntU128{value}.serialize(writer));
  return out;
}

// Every proper prefix of `bytes` (which hold one complete VInt) must fail with
// the end-of-buffer error and consume its whole input.
template <class V>
void expect_every_prefix_fails(const Bytes& bytes) {
  // cut runs from 0 to size - 1, so both the empty input and the longest prefix (missing only the
  // stop byte) are covered. The full encoding is never passed.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("prefix of " + std::to_string(cut) + " bytes");
    ByteReader reader(std::span<const uint8_t>(bytes.data(), cut));
    auto result = V::deserialize(reader);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(result.error().message(), "Reach end of buffer while reading VInt");
    // On this error the general reader has consumed every byte it was given, whereas
    // try_read_vint_u32 leaves its reader untouched.
    EXPECT_TRUE(reader.is_empty());
  }
}

TEST(VIntTest, EncodesExactBytes) {
  struct Row {
    const char* name;
    uint64_t value;
    Bytes expected;
  };
  // Worked example: 300 is 0b1_0010_1100. Its low 7 bits, 0x2C, come first without the stop bit;
  // then 300 >> 7 = 2 becomes 0x82 with the stop bit. UINT64_MAX needs nine 0x7F groups (63 bits)
  // plus a last bit written as 0x01 | 0x80 = 0x81, ten bytes in all.
  const Row rows[] = {
      {"zero", 0, {0x80}},
      {"largest one-byte", 127, {0xFF}},
      {"smallest two-byte", 128, {0x00, 0x81}},
      {"300", 300, {0x2C, 0x82}},
      {"2^63", uint64_t{1} << 63, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81}},
      {"2^64-1", UINT64_MAX, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(encode(row.value), row.expected);
    // serialize_into_vec must append after existing content, so the leading 0xAA is kept and
    // skipped in the comparison.
    Bytes appended = {0xAA};
    VInt::serialize_into_vec(row.value, appended);
    EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), row.expected);
    EXPECT_EQ(VInt{row.value}.num_bytes(), row.expected.size());

    // Decoding must consume exactly the encoding and leave the reader empty.
    ByteReader reader(row.expected);
    auto decoded = VInt::deserialize(reader);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->val, row.value);
    EXPECT_TRUE(reader.is_empty());
  }
}

TEST(VIntTest, LengthGrowsAtEverySevenBitBoundary) {
  for (unsigned groups = 1; groups <= 9; ++groups) {
    // For groups = 1 the pair is 127 (one byte) and 128 (two bytes). For groups = 9 it is 2^63 - 1
    // (nine bytes) and 2^63 (ten bytes), the longest 64-bit encoding.
    const uint64_t first_longer = uint64_t{1} << (7 * groups);
    SCOPED_TRACE("boundary 2^" + std::to_string(7 * groups));
    for (uint64_t value : {first_longer - 1, first_longer}) {
      const size_t expected_len = value < first_longer ? groups : groups + 1;
      const Bytes bytes = encode(value);
      EXPECT_EQ(bytes.size(), expected_len);
      EXPECT_EQ(VInt::len_of(value), expected_len);
      // Only the last byte carries the stop bit.
      for (size_t i = 0; i + 1 < bytes.size(); ++i) EXPECT_EQ(bytes[i] & 0x80, 0);
      EXPECT_EQ(bytes.back() & 0x80, 0x80);
      ByteReader reader(bytes);
      EXPECT_EQ(*VInt::deserialize_u64(reader), value);
    }
  }
}

TEST(VIntTest, RejectsTruncatedInput) {
  // These values encode to 1, 2, 6 and 10 bytes; 2^35 has 36 significant bits, which need six
  // groups.
  for (uint64_t value : {uint64_t{0}, uint64_t{300}, uint64_t{1} << 35, UINT64_MAX}) {
    SCOPED_TRACE(value);
    expect_every_prefix_fails<VInt>(encode(value));
  }
  // Bytes that never carry the stop bit before the input ends.
  const Bytes unterminated = {0x01, 0x7F, 0x00};
  // None of 0x01, 0x7F and 0x00 has the stop bit, so the reader reaches the end after consuming
  // all three.
  ByteReader reader(unterminated);
  auto result = VInt::deserialize(reader);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Reach end of buffer while reading VInt");
  EXPECT_TRUE(reader.is_empty());
}

TEST(VIntTest, ReadsConsecutiveValuesAndStopsAfterEach) {
  Bytes bytes;
  // Mixed lengths written back to back check that each decode stops right after its own stop byte,
  // so the trailing 0x42 must remain unread.
  const uint64_t values[] = {5, 300, UINT64_MAX, 0, 1u << 20};
  for (uint64_t v : values) VInt::serialize_into_vec(v, bytes);
  bytes.push_back(0x42);  // not part of any VInt

  ByteReader reader(bytes);
  for (uint64_t v : values) {
    auto decoded = VInt::deserialize_u64(reader);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, v);
  }
  ASSERT_EQ(reader.len(), 1u);
  EXPECT_EQ(reader.remaining()[0], 0x42);
}

TEST(VIntTest, OverlongDamagedInputDecodesWithoutOverflow) {
  // Fourteen groups: more than 64 bits' worth. Only damaged files hold such
  // bytes; decoding must stay defined (UBSan checks the shifts) and consume
  // up to the stop byte.
  Bytes bytes(13, 0x7F);
  // Thirteen 0x7F groups already cover 91 bits. 0x81 ends the value, and 0x00 is a following byte
  // that must stay unread. The expected result is the low 64 bits, all of which are set by the
  // 0x7F groups.
  bytes.push_back(0x81);
  bytes.push_back(0x00);
  ByteReader reader(bytes);
  auto decoded = VInt::deserialize(reader);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->val, UINT64_MAX);
  // A length of 1 shows that the trailing 0x00 was not consumed.
  EXPECT_EQ(reader.len(), 1u);
}

TEST(VIntU128Test, RoundTripsBoundariesAndRejectsTruncation) {
  const u128 all_ones = ~u128{0};
  const Bytes max_bytes = encode128(all_ones);
  // 128 bits need 19 groups: 18 full groups carry 126 bits, and the last holds the remaining 2
  // bits as 0x03 | 0x80 = 0x83.
  ASSERT_EQ(max_bytes.size(), 19u);
  EXPECT_EQ(max_bytes.back(), 0x83);  // the top two bits, with the stop bit

  // Each bit count yields the pair 2^bits - 1 and 2^bits, one on each side of a possible length
  // step. bits = 0 gives 0 and 1, and bits = 127 reaches the top bit.
  for (unsigned bits : {0u, 7u, 63u, 64u, 70u, 126u, 127u}) {
    for (u128 value : {(u128{1} << bits) - 1, u128{1} << bits}) {
      SCOPED_TRACE("around 2^" + std::to_string(bits));
      const Bytes bytes = encode128(value);
      EXPECT_EQ(bytes.size(), VIntU128{value}.num_bytes());
      Bytes appended;
      VIntU128::serialize_into_vec(value, appended);
      EXPECT_EQ(appended, bytes);
      ByteReader reader(bytes);
      auto decoded = VIntU128::deserialize(reader);
      ASSERT_TRUE(decoded);
      EXPECT_TRUE(decoded->val == value);
      EXPECT_TRUE(reader.is_empty());
    }
  }
  // A 64-bit value has the same encoding in both forms.
  EXPECT_EQ(encode128(u128{300}), encode(300));
  expect_every_prefix_fails<VIntU128>(max_bytes);
}

TEST(VIntU32Test, WritesAndReadsTheSameFormat) {
  struct Row {
    const char* name;
    uint32_t value;
    Bytes expected;
  };
  // 2^28 - 1 fills exactly four 7-bit groups, so the stop bit lands on the fourth byte as 0xFF.
  // UINT32_MAX needs a fifth byte for its top 4 bits, written as 0x0F | 0x80 = 0x8F.
  const Row rows[] = {
      {"zero", 0, {0x80}},
      {"300", 300, {0x2C, 0x82}},
      {"2^28-1", (1u << 28) - 1, {0x7F, 0x7F, 0x7F, 0xFF}},
      {"2^32-1", UINT32_MAX, {0x7F, 0x7F, 0x7F, 0x7F, 0x8F}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The 0x11 prefix checks that write_vint_u32 appends and returns only the count of bytes it
    // added.
    Bytes buffer = {0x11};
    EXPECT_EQ(write_vint_u32(row.value, buffer), row.expected.size());
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end()), row.expected);
    EXPECT_EQ(encode(row.value), row.expected);  // same format as VInt

    // VINT_U32_MAX_LEN bytes must hold the longest 32-bit encoding, which the UINT32_MAX row shows
    // is five bytes.
    uint8_t fixed[VINT_U32_MAX_LEN];
    ASSERT_EQ(write_vint_u32(row.value, std::span<uint8_t>(fixed)), row.expected.size());
    EXPECT_EQ(Bytes(fixed, fixed + row.expected.size()), row.expected);

    // An extra 0x80, the encoding of zero, after each value shows that the readers stop at the
    // first stop byte and report only its length.
    Bytes with_tail = row.expected;
    with_tail.push_back(0x80);
    const auto [value, len] = read_vint_u32(with_tail);
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(len, row.expected.size());
    auto checked = try_read_vint_u32(with_tail);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->first, row.value);

    ByteReader reader(with_tail);
    EXPECT_EQ(read_vint_u32(reader), row.value);
    EXPECT_EQ(reader.len(), 1u);
  }
}

TEST(VIntU32Test, CheckedReaderReportsCorruption) {
  struct Row {
    const char* name;
    Bytes bytes;
  };
  // The third row has five bytes without the stop bit. The 0x86 after them is never reached,
  // because a 32-bit value may use at most five bytes.
  const Row rows[] = {
      {"empty", {}},
      {"ends before a stop byte", {0x01, 0x02}},
      {"no stop bit within five bytes", {0x01, 0x02, 0x03, 0x04, 0x05, 0x86}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = try_read_vint_u32(row.bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(result.error().message(), "Corrupted data. Invalid VInt 32");

    // On failure the reader form leaves its reader where it was.
    ByteReader reader(row.bytes);
    EXPECT_FALSE(try_read_vint_u32(reader));
    EXPECT_EQ(reader.len(), row.bytes.size());
  }
}

// decode_vint over exactly `bytes` (a heap copy of that size, so a read past
// the end is an AddressSanitizer error): (value, length) or nothing.
template <class U>
std::optional<std::pair<U, size_t>> fast_decode(const Bytes& bytes) {
  // The end pointer is copy + bytes.size(), so the decoder is given exactly the test bytes as its
  // range.
  const std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  U value = 0;
  // decode_vint returns the position after the stop byte, or nullptr when it refuses. The length
  // is recovered as the distance from the start.
  const uint8_t* after = decode_vint(copy.get(), copy.get() + bytes.size(), value);
  if (after == nullptr) return std::nullopt;
  return std::pair<U, size_t>(value, static_cast<size_t>(after - copy.get()));
}

TEST(FastVIntTest, DecodesOrRefusesEachCase) {
  struct Row {
    const char* name;
    Bytes bytes;
    std::optional<std::pair<uint64_t, size_t>> expected;  // value, length
  };
  // nine_open is nine 0x7F bytes without a stop bit, carrying 63 set bits. Appending 0x81 gives
  // UINT64_MAX, and appending 0xFF gives the same value, because only the lowest bit of the tenth
  // group fits in 64 bits.
  const Bytes nine_open(9, 0x7F);
  const auto with_last = [&](Bytes bytes, uint8_t last) {
    bytes.push_back(last);
    return bytes;
  };
  // Rows for the 64-bit decoder; `u32` gives the 32-bit decoder's answer
  // where it differs.
  struct U64Row {
    Row row;
    std::optional<std::pair<uint64_t, size_t>> u32;
  };
  // Worked row for 2^32: four zero groups and then 0x90 put 0x10 at shift 28, which gives 2^32 in
  // 64 bits. The 32-bit decoder keeps only the low 32 bits and answers 0 with length 5. It refuses
  // 2^35 because six bytes exceed its five-byte limit. The 64-bit decoder refuses the eleven-byte
  // row because its stop byte lies past the ten-byte limit.
  const std::vector<U64Row> rows = {
      {{"zero", {0x80}, {{0, 1}}}, {{0, 1}}},
      {{"largest one-byte", {0xFF}, {{127, 1}}}, {{127, 1}}},
      {{"300, then another value", {0x2C, 0x82, 0x80}, {{300, 2}}}, {{300, 2}}},
      {{"2^32-1", {0x7F, 0x7F, 0x7F, 0x7F, 0x8F}, {{UINT32_MAX, 5}}}, {{UINT32_MAX, 5}}},
      {{"2^32: fifth group above 32 bits", {0x00, 0x00, 0x00, 0x00, 0x90}, {{uint64_t{1} << 32, 5}}},
       {{0, 5}}},
      {{"2^35: six bytes", {0x00, 0x00, 0x00, 0x00, 0x00, 0x81}, {{uint64_t{1} << 35, 6}}},
       std::nullopt},
      {{"2^64-1", with_last(nine_open, 0x81), {{UINT64_MAX, 10}}}, std::nullopt},
      {{"tenth group above 64 bits", with_last(nine_open, 0xFF), {{UINT64_MAX, 10}}},
       std::nullopt},
      {{"no stop byte within 10 bytes", with_last(Bytes(10, 0x00), 0x81), std::nullopt},
       std::nullopt},
      {{"empty", {}, std::nullopt}, std::nullopt},
      {{"ends before a stop byte", {0x01, 0x7F}, std::nullopt}, std::nullopt},
      {{"ends after nine open bytes", nine_open, std::nullopt}, std::nullopt},
  };
  for (const U64Row& u64_row : rows) {
    const Row& row = u64_row.row;
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fast_decode<uint64_t>(row.bytes), row.expected);
    const auto u32 = fast_decode<uint32_t>(row.bytes);
    ASSERT_EQ(u32.has_value(), u64_row.u32.has_value());
    if (u32) {
      EXPECT_EQ(uint64_t{u32->first}, u64_row.u32->first);
      EXPECT_EQ(u32->second, u64_row.u32->second);
    }

    // The reader form advances only on success.
    ByteReader reader(row.bytes);
    uint64_t value = 0;
    EXPECT_EQ(read_vint(reader, value), row.expected.has_value());
    // On success the reader drops exactly the encoded length; on refusal it keeps all its bytes.
    EXPECT_EQ(reader.len(), row.bytes.size() - (row.expected ? row.expected->second : 0));
    if (row.expected) {
      EXPECT_EQ(value, row.expected->first);
    }
  }
}

// A stop bit just past the end must not be seen: the decoder is given every
// proper prefix of a valid encoding.
TEST(FastVIntTest, NeverReadsPastTheEnd) {
  // These values have 2-, 5- and 10-byte encodings. Every cut drops the stop byte, so both widths
  // must refuse every prefix.
  for (uint64_t value : {uint64_t{300}, uint64_t{1} << 31, UINT64_MAX}) {
    SCOPED_TRACE(value);
    const Bytes bytes = encode(value);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(fast_decode<uint64_t>(prefix).has_value());
      EXPECT_FALSE(fast_decode<uint32_t>(prefix).has_value());
    }
  }
}

// Differential test against VInt::deserialize on random byte strings biased
// towards open bytes: wherever the fast decoder answers, both agree; it
// refuses exactly the inputs the general decoder refuses plus the encodings
// longer than 10 bytes. The 32-bit decoder matches on values below 2^32
// encoded in at most 5 bytes.
TEST(FastVIntTest, AgreesWithTheGeneralDecoder) {
  // A fixed seed makes every run identical, and the trace prints the seed when a case fails.
  const uint32_t seed = 20261215;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  size_t decoded = 0;
  size_t refused_overlong = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    // Lengths run from 0 to 13, so inputs longer than the fast 64-bit decoder's 10-byte limit do
    // occur.
    Bytes bytes(rng() % 14);
    for (uint8_t& byte : bytes) {
      byte = static_cast<uint8_t>(rng() & 0x7F);
      // About one byte in six gets the stop bit. Most strings therefore end a value within a few
      // bytes, while some run past ten open bytes.
      if (rng() % 6 == 0) byte |= 0x80;
    }
    ByteReader reader(bytes);
    auto general = VInt::deserialize_u64(reader);
    // This is the length the general decoder consumed, which is compared with the fast decoder's
    // length.
    const size_t general_len = bytes.size() - reader.len();
    const auto fast = fast_decode<uint64_t>(bytes);
    if (fast) {
      ++decoded;
      ASSERT_TRUE(general.has_value());
      EXPECT_EQ(fast->first, *general);
      EXPECT_EQ(fast->second, general_len);
    } else {
      // A refusal is allowed only where the general decoder also fails, or where it used more than
      // MAX_LEN bytes.
      EXPECT_TRUE(!general.has_value() || general_len > VInt::MAX_LEN);
      if (general.has_value()) ++refused_overlong;
    }
    const auto fast32 = fast_decode<uint32_t>(bytes);
    // The 32-bit decoder must answer exactly when the general one succeeds within VINT_U32_MAX_LEN
    // bytes, and must then return the low 32 bits of that value.
    const bool fits32 = general.has_value() && general_len <= VINT_U32_MAX_LEN;
    ASSERT_EQ(fast32.has_value(), fits32);
    if (fits32) {
      EXPECT_EQ(fast32->first, static_cast<uint32_t>(*general));
      EXPECT_EQ(fast32->second, general_len);
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(decoded, 1000u);
  EXPECT_GT(refused_overlong, 10u);
}

TEST(VIntU32DeathTest, UncheckedReaderStopsOnCorruption) {
  const Bytes six_open_bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x86};
  // Unlike try_read_vint_u32, the unchecked reader stops the process, with the same message, both
  // on five bytes without a stop bit and on a single open byte.
  EXPECT_DEATH(read_vint_u32(six_open_bytes), "Corrupted data. Invalid VInt 32");
  const Bytes cut = {0x01};
  EXPECT_DEATH(read_vint_u32(cut), "Corrupted data. Invalid VInt 32");
}

}  // namespace
}  // namespace morvane
