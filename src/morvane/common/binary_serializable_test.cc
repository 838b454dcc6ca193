/*
 * Tests the BinarySerializable encodings against exact byte sequences and decodes them back. Each
 * round trip also checks that num_bytes matches and that the decoder stops right at the value's
 * end. Every proper prefix of several encodings is decoded to check which error a cut gives and
 * that the reader is left empty. Other tests cover malformed UTF-8 and huge damaged counts.
 */
#include "morvane/common/binary_serializable.h"

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the bytes, then num_bytes, then decodes with one extra 0xEE byte appended; exactly that
// byte must remain, so a decoder that reads too much or too little fails here.
template <class T>
void expect_round_trip(const T& value, const Bytes& expected) {
  const Bytes bytes = binary_to_vec(value);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(binary_num_bytes(value), expected.size());
  Bytes with_tail = bytes;
  with_tail.push_back(0xEE);
  ByteReader reader(with_tail);
  auto decoded = binary_deserialize<T>(reader);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_TRUE(*decoded == value);
  EXPECT_EQ(reader.len(), 1u) << "the reader must stop right after the value";
}

TEST(BinarySerializableTest, EncodesExactBytes) {
  {
    SCOPED_TRACE("u8");
    expect_round_trip<uint8_t>(0xAB, {0xAB});
  }
  {
    SCOPED_TRACE("u32 little-endian");
    expect_round_trip<uint32_t>(0x01020304, {0x04, 0x03, 0x02, 0x01});
  }
  {
    SCOPED_TRACE("u64 little-endian");
    expect_round_trip<uint64_t>(0x0102030405060708,
                                {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
  }
  {
    SCOPED_TRACE("empty string");
    // A length of 0 is the single VInt byte 0x80; the high bit marks the last VInt byte.
    expect_round_trip<std::string>("", {0x80});
  }
  {
    SCOPED_TRACE("utf-8 string");
    // The text is three bytes long, so the length byte is 0x83, that is 3 with the high bit set.
    expect_round_trip<std::string>("h\xC3\xA9", {0x83, 'h', 0xC3, 0xA9});
  }
  {
    SCOPED_TRACE("string longer than 127 bytes");
    const std::string text(200, 'x');
    // 200 = 72 + 1 * 128, so the low seven bits 0x48 come first without the high bit, then 1 with
    // it, giving 0x81.
    Bytes expected = {0x48, 0x81};
    expected.insert(expected.end(), text.begin(), text.end());
    expect_round_trip(text, expected);
  }
  {
    SCOPED_TRACE("sequence of u32");
    expect_round_trip(std::vector<uint32_t>{1, 2}, {0x82, 1, 0, 0, 0, 2, 0, 0, 0});
  }
  {
    SCOPED_TRACE("empty sequence");
    expect_round_trip(std::vector<uint64_t>{}, {0x80});
  }
  {
    SCOPED_TRACE("pair of u32");
    // A pair has no prefix: 7 and then 0x100 as the bytes 00 01 00 00.
    expect_round_trip(std::pair<uint32_t, uint32_t>{7, 0x100}, {7, 0, 0, 0, 0, 1, 0, 0});
  }
  {
    SCOPED_TRACE("nested sequence of pairs");
    using Entry = std::pair<std::string, VInt>;
    // Traced: count 2 gives 0x82; "a" gives 0x81 'a'; 300 = 44 + 2 * 128 gives 0x2C 0x82; the
    // empty string and VInt 0 each give 0x80.
    expect_round_trip(std::vector<Entry>{{"a", VInt{300}}, {"", VInt{0}}},
                      {0x82, 0x81, 'a', 0x2C, 0x82, 0x80, 0x80});
  }
}

// A decoder over each proper prefix of a complete encoding must fail with the
// error of the field the cut falls in: 'V' inside a VInt ("Reach end of
// buffer while reading VInt", InvalidData), 'E' inside fixed-width bytes or a
// string body ("failed to fill whole buffer", UnexpectedEof).
TEST(BinarySerializableTest, RejectsEveryTruncatedPrefix) {
  // expected_per_cut holds one letter per encoded byte; the letter at position cut names the error
  // for a reader holding only the first cut bytes.
  struct Row {
    const char* name;
    Bytes bytes;
    std::string expected_per_cut;
    std::function<bool(ByteReader&, IoError&)> decode;
  };
  // The type_identity tag selects T, and the returned lambda stores the error and reports success,
  // so rows of different types fit one std::function.
  auto decoder = [](auto tag) {
    using T = typename decltype(tag)::type;
    return [](ByteReader& reader, IoError& error) {
      auto result = binary_deserialize<T>(reader);
      if (!result) error = result.error();
      return static_cast<bool>(result);
    };
  };
  using Entry = std::pair<std::string, uint32_t>;
  // Traced for the pairs row: count 0x81 and length 0x82 are VInt bytes, 'a' and 'b' are string
  // body, and the u32 takes four bytes, giving VVEEEEEE.
  const Row rows[] = {
      {"u8", binary_to_vec<uint8_t>(9), "E", decoder(std::type_identity<uint8_t>{})},
      {"u32", binary_to_vec<uint32_t>(9), "EEEE", decoder(std::type_identity<uint32_t>{})},
      {"u64", binary_to_vec<uint64_t>(9), "EEEEEEEE", decoder(std::type_identity<uint64_t>{})},
      {"string", binary_to_vec(std::string("abc")), "VEEE",
       decoder(std::type_identity<std::string>{})},
      {"string with 2-byte length", binary_to_vec(std::string(128, 'z')),
       "VV" + std::string(128, 'E'), decoder(std::type_identity<std::string>{})},
      {"sequence of VInt", binary_to_vec(std::vector<VInt>{{1}, {300}}), "VVVV",
       decoder(std::type_identity<std::vector<VInt>>{})},
      {"sequence of pairs", binary_to_vec(std::vector<Entry>{{"ab", 5}}), "VVEEEEEE",
       decoder(std::type_identity<std::vector<Entry>>{})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string expected = row.expected_per_cut;
    ASSERT_EQ(expected.size(), row.bytes.size());
    // Cuts run from the empty reader up to one byte short of the full encoding, so every decode
    // here must fail.
    for (size_t cut = 0; cut < row.bytes.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      ByteReader reader(std::span<const uint8_t>(row.bytes.data(), cut));
      IoError error(IoErrorKind::Other, "");
      ASSERT_FALSE(row.decode(reader, error));
      if (expected[cut] == 'V') {
        EXPECT_EQ(error.kind(), IoErrorKind::InvalidData);
        EXPECT_EQ(error.message(), "Reach end of buffer while reading VInt");
      } else {
        EXPECT_EQ(error.kind(), IoErrorKind::UnexpectedEof);
        EXPECT_EQ(error.message(), "failed to fill whole buffer");
      }
      // Whichever field the cut falls in, the failed decode must have used up the whole reader.
      EXPECT_TRUE(reader.is_empty());
    }
  }
}

TEST(BinarySerializableTest, RejectsInvalidUtf8) {
  struct Row {
    const char* name;
    Bytes body;
  };
  const Row rows[] = {
      {"lone continuation byte", {0x80}},
      {"overlong slash", {0xC0, 0xAF}},
      {"overlong three-byte form", {0xE0, 0x80, 0xAF}},
      {"surrogate", {0xED, 0xA0, 0x80}},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}},
      {"cut multi-byte sequence", {'a', 0xE2, 0x82}},
      {"bad continuation", {0xC3, 0x28}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bytes;
    // Each body gets its correct length, so only the UTF-8 check can fail.
    VInt::serialize_into_vec(row.body.size(), bytes);
    bytes.insert(bytes.end(), row.body.begin(), row.body.end());
    ByteReader reader(bytes);
    auto result = binary_deserialize<std::string>(reader);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(result.error().message(), "stream did not contain valid UTF-8");
  }
  // The largest code point and a 3-byte character right below the surrogates
  // are valid.
  expect_round_trip<std::string>("\xF4\x8F\xBF\xBF\xED\x9F\xBF",
                                 {0x87, 0xF4, 0x8F, 0xBF, 0xBF, 0xED, 0x9F, 0xBF});
}

TEST(BinarySerializableTest, HugeDamagedLengthsFailWithoutAllocating) {
  // A count or length near 2^63 followed by two bytes: decoding must fail on
  // the missing bytes instead of reserving memory for the claimed size.
  Bytes bytes;
  // The count of 2^62 is followed by only two bytes.
  VInt::serialize_into_vec(uint64_t{1} << 62, bytes);
  bytes.push_back(0x81);
  bytes.push_back(0x82);
  {
    ByteReader reader(bytes);
    // Reserve is limited to the two bytes left; those decode as the VInts 1 and 2, and reading a
    // third element fails on the empty input.
    auto result = binary_deserialize<std::vector<VInt>>(reader);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Reach end of buffer while reading VInt");
  }
  {
    ByteReader reader(bytes);
    // The same prefix read as a string length asks read_exact for 2^62 bytes while two remain.
    auto result = binary_deserialize<std::string>(reader);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::UnexpectedEof);
  }
}

}  // namespace
}  // namespace morvane
