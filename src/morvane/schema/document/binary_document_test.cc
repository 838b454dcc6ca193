/*
 * Tests the binary document and value encoding end to end. Documents built as CompactDoc are
 * written through BinaryDocumentSerializer against a four-field schema, then read back with
 * deserialize_doc_field_values or deserialize_compact_doc and compared with the stored fields.
 * Table tests pin the exact bytes of each value kind, and the exact kind and message of each
 * decoding error. Further tests cover version 1 dates, legacy JSON objects, truncation, random
 * damage, the nesting limit, huge counts and the container count checks. The helpers build a fresh
 * schema per encode and decode with format version 2 unless a version is passed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "morvane/schema/document/binary_deserializer.h"
#include "morvane/schema/document/binary_serializer.h"
#include "morvane/schema/document/test_values.h"

namespace morvane {
namespace {

using Bytes = std::vector<uint8_t>;
using FieldValues = std::vector<std::pair<Field, OwnedValue>>;
using testing::nested_arrays;
using testing::sample_leaves;
using testing::sample_tree;

// Default format version for the decoders; tests pass 1 explicitly where dates must be read as
// microseconds.
constexpr uint32_t CURRENT_VERSION = 2;

// Fields 0 to 2 are stored, field 3 is not.
Schema test_schema() {
  SchemaBuilder builder;
  (void)builder.add_text_field("title", TextOptions().set_stored());
  (void)builder.add_json_field("attrs", JsonObjectOptions().set_stored());
  (void)builder.add_u64_field("n", NumericOptions().set_stored());
  (void)builder.add_text_field("body", TextOptions());
  return std::move(builder).build().value();
}

Bytes encode_doc(const CompactDoc& doc) {
  // The stored flags of this schema decide which pairs encode_doc writes, so values of field 3
  // never reach the bytes.
  const Schema schema = test_schema();
  Bytes out;
  VecWriter writer(out);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
  // returns a value; a failure still fails the test, and whatever bytes were written are returned.
  EXPECT_TRUE(BinaryDocumentSerializer(writer, schema).serialize_doc(doc));
  return out;
}

Bytes encode_value(const OwnedValue& value) {
  Bytes out;
  VecWriter writer(out);
  auto result = BinaryValueSerializer(writer).serialize_value(value.as_value());
  EXPECT_TRUE(result) << result.error().message();
  return out;
}

Result<FieldValues, IoError> decode_doc(const Bytes& bytes, uint32_t version = CURRENT_VERSION) {
  ByteReader reader(bytes);
  // Returns the decoder's result unchecked, so tests can inspect either the values or the IoError.
  return deserialize_doc_field_values(reader, version);
}

Result<OwnedValue, IoError> decode_value(const Bytes& bytes, uint32_t version = CURRENT_VERSION) {
  ByteReader reader(bytes);
  return BinaryValueDeserializer(reader, version).deserialize_value();
}

// A document holding every value kind, nested containers and repeated fields.
CompactDoc rich_doc() {
  CompactDoc doc;
  doc.add_text(Field(0), "first title");
  // Field 3 is not stored, so this value must vanish from the encoding, while the two titles
  // around it stay first and last.
  doc.add_text(Field(3), "not stored");
  // Field 1 is the JSON field: each sample leaf and then the nested tree go in as separate values
  // of that one field.
  for (const OwnedValue& leaf : sample_leaves()) doc.add_field_value(Field(1), leaf);
  doc.add_field_value(Field(1), sample_tree());
  doc.add_u64(Field(2), 7);
  doc.add_text(Field(0), "second title");
  return doc;
}

FieldValues stored_values(const CompactDoc& doc) {
  FieldValues values;
  for (auto& pair : doc.to_owned_field_values()) {
    // Mirrors the serializer's filter: field 3 is the only unstored field of test_schema, so every
    // other pair is expected back in insertion order.
    if (pair.first != Field(3)) values.push_back(std::move(pair));
  }
  return values;
}

uint64_t random_seed() {
  // Printed before use, so a failing run of RandomDamageNeverCrashes can be repeated with the same
  // seed.
  const uint64_t seed = std::random_device{}();
  std::printf("random seed: %llu\n", static_cast<unsigned long long>(seed));
  return seed;
}

TEST(BinaryDocumentTest, RoundTripsEveryKindInOrder) {
  const CompactDoc doc = rich_doc();
  const Bytes bytes = encode_doc(doc);
  auto decoded = decode_doc(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  const FieldValues expected = stored_values(doc);
  ASSERT_EQ(decoded->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].second.debug_string());
    EXPECT_EQ((*decoded)[i].first, expected[i].first);
    EXPECT_EQ((*decoded)[i].second, expected[i].second) << (*decoded)[i].second.debug_string();
  }
  // Field 0 was added first and last with other fields between, so these checks show that values
  // of a repeated field are neither grouped nor reordered.
  EXPECT_EQ(*(*decoded).front().second.as_str(), "first title");
  EXPECT_EQ(*(*decoded).back().second.as_str(), "second title") << "repeated field keeps its order";

  // Decodes the same bytes again, this time into a CompactDoc; re-encoding must reproduce the
  // bytes exactly, so the compact buffer keeps everything the format holds.
  ByteReader reader(bytes);
  auto compact = deserialize_compact_doc(reader, CURRENT_VERSION);
  ASSERT_TRUE(compact);
  EXPECT_EQ(compact->to_owned_field_values(), expected);
  EXPECT_EQ(encode_doc(*compact), bytes) << "re-encoding the decoded document gives the same bytes";
}

TEST(BinaryDocumentTest, DocumentLayouts) {
  CompactDoc empty;
  // 0x80 is the VInt for zero: the high bit marks the last VInt byte, as 0x81 and 0x82 for lengths
  // 1 and 2 show below. A document whose only value is unstored also writes a count of zero.
  EXPECT_EQ(encode_doc(empty), Bytes{0x80});
  CompactDoc unstored;
  unstored.add_text(Field(3), "body only");
  EXPECT_EQ(encode_doc(unstored), Bytes{0x80});

  CompactDoc one;
  one.add_u64(Field(2), 1);
  // One pair: count 0x81, field id 2 as four little-endian bytes, type code 1, then the u64 1 as
  // eight little-endian bytes.
  EXPECT_EQ(encode_doc(one), (Bytes{0x81, 2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BinaryDocumentTest, ValueLayouts) {
  PreTokenizedString pre_tok;
  pre_tok.text = "a";
  const std::string pre_tok_json = pre_tok.to_json_text().value();
  // The length is built as a one-byte VInt (high bit plus length), which only holds while the JSON
  // text is shorter than 128 bytes.
  Bytes pre_tok_bytes = {7, 0, static_cast<uint8_t>(0x80 | pre_tok_json.size())};
  pre_tok_bytes.insert(pre_tok_bytes.end(), pre_tok_json.begin(), pre_tok_json.end());

  struct Row {
    const char* name;
    OwnedValue value;
    Bytes expected;
  };
  const Row rows[] = {
      {"string", OwnedValue::from_str("ab"), {0, 0x82, 'a', 'b'}},
      {"u64", OwnedValue::from_u64(0x0102), {1, 0x02, 0x01, 0, 0, 0, 0, 0, 0}},
      {"i64 -1", OwnedValue::from_i64(-1), {2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"facet", OwnedValue::from_facet(Facet::from_text("/a/b").value()), {3, 0x83, 'a', 0, 'b'}},
      {"bytes", OwnedValue::from_bytes({9}), {4, 0x81, 9}},
      {"date",
       OwnedValue::from_date(DateTime::from_timestamp_nanos(1)),
       {5, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"f64 key", OwnedValue::from_f64(1.0), {6, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
      {"pre-tokenized", OwnedValue::from_pre_tok_str(pre_tok), pre_tok_bytes},
      {"bool", OwnedValue::from_bool(true), {9, 1}},
      {"ip",
       OwnedValue::from_ip_addr(Ipv6Addr::from_ipv4(1, 2, 3, 4)),
       {10, 4, 3, 2, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"null", OwnedValue(), {11}},
      {"empty array", OwnedValue::from_array({}), {12, 0x80}},
      {"array",
       OwnedValue::from_array({OwnedValue(), OwnedValue::from_bool(false)}),
       {12, 0x82, 11, 9, 0}},
      {"object of three writes 6",
       OwnedValue::from_object({{"a", OwnedValue()}, {"b", OwnedValue()}, {"a", OwnedValue()}}),
       {13, 0x86, 0, 0x81, 'a', 11, 0, 0x81, 'b', 11, 0, 0x81, 'a', 11}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(encode_value(row.value), row.expected);
    auto decoded = decode_value(row.expected);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, row.value);
  }
}

TEST(BinaryDocumentTest, VersionOneDatesCountMicroseconds) {
  const Bytes bytes = {5, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};  // 1000
  // Version 1 reads the stored 1000 as microseconds (1,000,000 ns); version 2 reads it as
  // nanoseconds (1000 ns).
  EXPECT_EQ(decode_value(bytes, 1)->as_date(), DateTime::from_timestamp_nanos(1'000'000));
  EXPECT_EQ(decode_value(bytes, 2)->as_date(), DateTime::from_timestamp_nanos(1'000));
  const OwnedValue precise =
      OwnedValue::from_date(DateTime::from_timestamp_nanos(1'704'164'645'123'456'789));
  EXPECT_EQ(*decode_value(encode_value(precise)), precise) << "current version keeps nanoseconds";
  const Bytes huge = {5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  // The largest positive i64 times 1000 does not fit, and the decoder clamps the result to
  // DateTime::max() instead of wrapping.
  EXPECT_EQ(decode_value(huge, 1)->as_date(), DateTime::max()) << "scaling saturates";
}

TEST(BinaryDocumentTest, DamagedInputGivesItsError) {
  const std::string bad_pre_tok = "{\"text\":1}";
  // The framing is valid, but the text member is a number, so only the PreTokenizedString parse
  // fails, with kind Other.
  Bytes bad_pre_tok_bytes = {7, 0, static_cast<uint8_t>(0x80 | bad_pre_tok.size())};
  bad_pre_tok_bytes.insert(bad_pre_tok_bytes.end(), bad_pre_tok.begin(), bad_pre_tok.end());

  struct Row {
    const char* name;
    Bytes input;
    IoErrorKind kind;
    const char* message;
  };
  // Each row pins both the kind and the exact message. Short fixed-size payloads and string bodies
  // report UnexpectedEof, while a VInt with no final byte (0x05 lacks the high bit) reports
  // InvalidData. The array row announces, in a nine-byte VInt, a count far larger than the single
  // null that follows.
  const Row rows[] = {
      {"empty", {}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"type code 14", {14}, IoErrorKind::InvalidData, "Invalid value type id: 14"},
      {"type code 255", {255}, IoErrorKind::InvalidData, "Invalid value type id: 255"},
      {"extended code 1",
       {7, 1},
       IoErrorKind::InvalidData,
       "No extended field type is associated with code 1"},
      {"extended code missing", {7}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"pre-tokenized not parsable", bad_pre_tok_bytes, IoErrorKind::Other,
       "Failed to parse string data as PreTokenizedString."},
      {"bool 2",
       {9, 2},
       IoErrorKind::InvalidData,
       "invalid bool value on deserialization, data corrupted"},
      {"u64 short", {1, 0, 0, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"ip short", {10, 1, 2}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"string length past end",
       {0, 0x85, 'a'},
       IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"string length unfinished",
       {0, 0x05},
       IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"string not utf-8",
       {0, 0x81, 0xFF},
       IoErrorKind::InvalidData,
       "stream did not contain valid UTF-8"},
      {"array count larger than content",
       {12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 11},
       IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"object key not a string",
       {13, 0x82, 1, 0, 0, 0, 0, 0, 0, 0, 0, 11},
       IoErrorKind::InvalidData,
       "Expected a string as object key, got value type id 1"},
      {"legacy json not json",
       {8, 0x82, '{', 'x'},
       IoErrorKind::InvalidData,
       "Failed to parse string data as JSON object."},
      {"legacy json not an object",
       {8, 0x81, '1'},
       IoErrorKind::InvalidData,
       "Failed to parse string data as JSON object."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decode_value(row.input);
    ASSERT_FALSE(decoded) << decoded->debug_string();
    EXPECT_EQ(decoded.error().kind(), row.kind);
    EXPECT_EQ(decoded.error().message(), row.message);
  }

  const Bytes wide_field = {0x81, 0, 0, 1, 0, 11};  // field id 65536
  ByteReader reader(wide_field);
  // The CompactDoc reader refuses field ids above 65535, because its roots keep 16-bit ids. The
  // input is a count of 1, the id 65536 as a little-endian u32, and a null value.
  auto compact = deserialize_compact_doc(reader, CURRENT_VERSION);
  ASSERT_FALSE(compact);
  EXPECT_EQ(compact.error().message(),
            "Field id 65536 does not fit the 16-bit field ids of documents");
}

TEST(BinaryDocumentTest, LegacyJsonObjectsFollowTheJsonRules) {
  const std::string json = R"({"b":[1,-1,1.5],"a":"2024-01-02T03:04:05Z"})";
  // Code 8 is the legacy JSON object form, which the decoder still reads although the serializer
  // never writes it.
  Bytes bytes = {8, static_cast<uint8_t>(0x80 | json.size())};
  bytes.insert(bytes.end(), json.begin(), json.end());
  auto decoded = decode_value(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  // The expectation shows the JSON conversion: the timestamp string becomes a date, whole numbers
  // become i64 even when positive, and 1.5 becomes an f64.
  const OwnedValue expected = OwnedValue::from_object({
      {"a", OwnedValue::from_date(DateTime::from_timestamp_secs(1'704'164'645))},
      {"b", OwnedValue::from_array(
                {OwnedValue::from_i64(1), OwnedValue::from_i64(-1), OwnedValue::from_f64(1.5)})},
  });
  EXPECT_EQ(*decoded, expected) << decoded->debug_string();
}

TEST(BinaryDocumentTest, EveryTruncatedPrefixFails) {
  // Every strictly shorter prefix, the empty one included, must fail, and only with one of the two
  // truncation errors.
  const Bytes bytes = encode_doc(rich_doc());
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("prefix of " + std::to_string(cut) + " bytes");
    auto decoded = decode_doc(Bytes(bytes.begin(), bytes.begin() + cut));
    ASSERT_FALSE(decoded);
    const IoError& error = decoded.error();
    const bool eof = error.kind() == IoErrorKind::UnexpectedEof &&
                     error.message() == "failed to fill whole buffer";
    const bool vint = error.kind() == IoErrorKind::InvalidData &&
                      error.message() == "Reach end of buffer while reading VInt";
    EXPECT_TRUE(eof || vint) << error.message();
  }
}

TEST(BinaryDocumentTest, RandomDamageNeverCrashes) {
  const uint64_t seed = random_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const Bytes original = encode_doc(rich_doc());
  size_t failures = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = original;
    // One to four changes per round, each either a single bit flip or a whole random byte.
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      const size_t pos = rng() % damaged.size();
      if (rng() % 2 == 0) {
        damaged[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
      } else {
        damaged[pos] = static_cast<uint8_t>(rng());
      }
    }
    // Every tenth round also truncates the buffer to a random shorter length, possibly zero.
    if (round % 10 == 0) damaged.resize(rng() % damaged.size());
    // Both format versions read each damaged buffer, so the version 1 date scaling also meets
    // garbage.
    for (uint32_t version : {1u, 2u}) {
      ByteReader reader(damaged);
      auto compact = deserialize_compact_doc(reader, version);
      // Damage can still decode into a different valid document, so only failures are counted; the
      // test needs no crash, plus at least one detected failure.
      if (!compact) ++failures;
    }
  }
  // Pure random input as well.
  for (int round = 0; round < 2000; ++round) {
    // Up to 63 random bytes each round; the result is ignored and only the absence of a crash
    // matters.
    Bytes noise(rng() % 64);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    (void)decode_doc(noise);
  }
  EXPECT_GT(failures, 0u) << "damage is detected at least sometimes";
}

TEST(BinaryDocumentTest, NestingIsBounded) {
  // The deepest accepted value round-trips.
  const OwnedValue deepest = nested_arrays(MAX_VALUE_NESTING_DEPTH);
  auto decoded = decode_value(encode_value(deepest));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, deepest);

  // One level more is refused on both sides.
  const OwnedValue too_deep = nested_arrays(MAX_VALUE_NESTING_DEPTH + 1);
  Bytes out;
  VecWriter writer(out);
  // The encoder fails when it reaches the extra level, so out may hold a partial prefix; only the
  // error is checked.
  auto encoded = BinaryValueSerializer(writer).serialize_value(too_deep.as_value());
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message(), "value is nested deeper than 128 levels");

  // Hostile input: a hundred thousand nested one-element arrays or objects.
  for (const Bytes& level : {Bytes{12, 0x81}, Bytes{13, 0x82, 0, 0x80}}) {
    Bytes hostile;
    // The trailing 11 (null) closes the innermost level. The decoder must refuse this through its
    // depth limit with InvalidData, whereas the encoder reports InvalidInput for the same limit.
    for (int i = 0; i < 100'000; ++i) hostile.insert(hostile.end(), level.begin(), level.end());
    hostile.push_back(11);
    auto result = decode_value(hostile);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(result.error().message(), "value is nested deeper than 128 levels");
  }
}

TEST(BinaryDocumentTest, HugeCountsDoNotAllocate) {
  // Counts near 2^63 with almost no content must fail on the content, not on
  // a reservation (which the address sanitizer would report).
  const Bytes huge_varint = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF};
  // An empty header puts the huge VInt where a document's pair count goes, so the document reader
  // is checked as well as arrays and objects.
  for (const Bytes& header : {Bytes{12}, Bytes{13}, Bytes{}}) {
    Bytes input = header;
    input.insert(input.end(), huge_varint.begin(), huge_varint.end());
    input.push_back(11);
    ByteReader reader(input);
    if (header.empty()) {
      EXPECT_FALSE(deserialize_doc_field_values(reader, CURRENT_VERSION));
    } else {
      EXPECT_FALSE(decode_value(input));
    }
  }
}

TEST(BinaryDocumentTest, ContainerSerializersCheckTheirCounts) {
  Bytes out;
  VecWriter writer(out);
  // The array announces 3 elements but gets 2; its header is already in out when end() reports the
  // mismatch.
  auto array = BinaryArraySerializer::begin(writer, 3, 0);
  ASSERT_TRUE(array);
  ASSERT_TRUE(array->serialize_element(ReferenceValue()));
  ASSERT_TRUE(array->serialize_element(ReferenceValue()));
  auto end = array->end();
  ASSERT_FALSE(end);
  EXPECT_EQ(
      end.error().message(),
      "Unexpected number of entries written to serializer, expected 3 entries, got 2 entries");

  // begin with one member expects 2 in the doubled count, and two entries add 2 each, which gives
  // 4.
  auto object = BinaryObjectSerializer::begin(writer, 1, 0);
  ASSERT_TRUE(object);
  ASSERT_TRUE(object->serialize_entry("a", ReferenceValue()));
  ASSERT_TRUE(object->serialize_entry("b", ReferenceValue()));
  EXPECT_EQ(
      object->end().error().message(),
      "Unexpected number of entries written to serializer, expected 2 entries, got 4 entries");
}

}  // namespace
}  // namespace morvane
