/*
 * Checks the field-norm table, then the path from FieldNormsWriter through FieldNormsSerializer to
 * FieldNormReaders over an in-memory directory. The table tests pin listed decode values and the
 * table's strict growth. They check that encoding rounds down and compare the bit-by-bit encoder
 * with a plain scan of the table. The writer tests use a three-field schema in which one text
 * field turns norms off; they record lengths, serialize, read back, and check padding, truncation
 * and the stop on a repeated document. The reader tests cover a constant reader, a reader built
 * from lengths, a document out of range and a file too short to open.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "morvane/directory/ram_directory.h"
#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/fieldnorm/fieldnorm_table.h"
#include "morvane/fieldnorm/fieldnorms_serializer.h"
#include "morvane/fieldnorm/fieldnorms_writer.h"
#include "morvane/schema/numeric_options.h"
#include "morvane/schema/schema.h"
#include "morvane/schema/text_options.h"

namespace morvane::fieldnorm {
namespace {

TEST(FieldNormTableTest, ListedRows) {
  struct Row {
    uint8_t id;
    uint32_t length;
  };
  // The rows sit at the edges of the exact range and of the first two groups. Id 41 is n = 1, so
  // 24 + 9 * 2 = 42. Id 48 starts the step-4 group at 24 + 8 * 4 = 56. Id 255 is 24 + 15 * 2^27.
  for (Row row : {Row{0, 0}, Row{39, 39}, Row{40, 40}, Row{41, 42}, Row{47, 54}, Row{48, 56},
                  Row{49, 60}, Row{128, 32792}, Row{254, 1879048216}, Row{255, 2013265944}}) {
    EXPECT_EQ(decode_fieldnorm_id(row.id), row.length) << int{row.id};
  }
  // Strict growth gives each id its own length and is the order the encoder's descent relies on.
  for (size_t id = 1; id < 256; ++id) EXPECT_LT(FIELD_NORMS_TABLE[id - 1], FIELD_NORMS_TABLE[id]);
}

TEST(FieldNormTableTest, EncodeRoundsDown) {
  struct Row {
    uint32_t length;
    uint8_t id;
  };
  // A length between two entries falls to the lower one: 41 lies between 40 (id 40) and 42 (id
  // 41), and 55 lies between 54 and 56. Any length from 2013265944 up, the uint32 maximum
  // included, gives id 255.
  for (Row row : {Row{0, 0}, Row{1, 1}, Row{39, 39}, Row{40, 40}, Row{41, 40}, Row{42, 41},
                  Row{55, 47}, Row{56, 48}, Row{2013265943, 254}, Row{2013265944, 255},
                  Row{4294967295u, 255}}) {
    EXPECT_EQ(encode_fieldnorm(row.length), row.id) << row.length;
  }
}

// Against a linear scan of the table: the largest id whose length fits.
TEST(FieldNormTableTest, EncodeMatchesLinearScan) {
  auto linear = [](uint32_t length) {
    uint8_t best = 0;
    for (size_t id = 0; id < 256; ++id) {
      if (FIELD_NORMS_TABLE[id] <= length) best = static_cast<uint8_t>(id);
    }
    return best;
  };
  std::vector<uint32_t> lengths;
  for (uint32_t x = 0; x < 5000; ++x) lengths.push_back(x);
  // Each entry and its two neighbours probe every boundary where the id changes. entry - 1 is
  // skipped for 0 so that it does not wrap to the uint32 maximum.
  for (uint32_t entry : FIELD_NORMS_TABLE) {
    lengths.push_back(entry);
    lengths.push_back(entry + 1);
    if (entry > 0) lengths.push_back(entry - 1);
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 10000; ++i) lengths.push_back(static_cast<uint32_t>(rng()));
  for (uint32_t x : lengths) {
    ASSERT_EQ(encode_fieldnorm(x), linear(x)) << x;
    ASSERT_LE(decode_fieldnorm_id(encode_fieldnorm(x)), x);
    // Up to 40 every length is its own entry, so the round trip is exact; 41 is the first length
    // that rounds down.
    if (x < 41) {
      ASSERT_EQ(decode_fieldnorm_id(encode_fieldnorm(x)), x);
    }
  }
}

struct Fixture {
  Schema schema;
  Field text;
  Field text_without_norms;
  Field number;
};

Fixture make_schema() {
  SchemaBuilder builder;
  TextOptions with_norms;
  with_norms.set_indexing_options(TextFieldIndexing());
  TextOptions without_norms;
  without_norms.set_indexing_options(TextFieldIndexing().set_fieldnorms(false));
  Field text = builder.add_text_field("text", with_norms).value();
  Field text_without_norms = builder.add_text_field("plain", without_norms).value();
  Field number =
      builder.add_u64_field("number", NumericOptions().set_indexed().set_fieldnorms()).value();
  return Fixture{std::move(builder).build().value(), text, text_without_norms, number};
}

TEST(FieldNormsWriterTest, WritesOneSectionPerFieldWithNorms) {
  Fixture fixture = make_schema();
  FieldNormsWriter writer(fixture.schema);
  writer.record(0, fixture.text, 3);
  // Doc 5 leaves docs 1 to 4 at id 0, and 41 is stored as id 40, whose length is 40.
  writer.record(5, fixture.text, 41);
  writer.record(2, fixture.text_without_norms, 7);
  writer.record(1, fixture.number, 2);
  writer.record(9, Field(42), 1);  // outside the schema: ignored

  RamDirectory directory;
  auto file = directory.open_write("seg.fieldnorm");
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(
      std::move(writer).serialize(FieldNormsSerializer(std::move(*file)), /*max_doc=*/7).has_value());

  auto slice = directory.open_read("seg.fieldnorm");
  ASSERT_TRUE(slice.has_value());
  auto readers = FieldNormReaders::open(*slice);
  ASSERT_TRUE(readers.has_value());

  auto text = readers->get_field(fixture.text);
  ASSERT_TRUE(text.has_value() && text->has_value());
  const FieldNormReader& reader = **text;
  EXPECT_EQ(reader.num_docs(), 7u);
  const std::vector<uint8_t> expected_ids = {3, 0, 0, 0, 0, 40, 0};
  for (uint32_t doc = 0; doc < 7; ++doc) EXPECT_EQ(reader.fieldnorm_id(doc), expected_ids[doc]);
  EXPECT_EQ(reader.fieldnorm(5), 40u);

  auto number = readers->get_field(fixture.number);
  ASSERT_TRUE(number.has_value() && number->has_value());
  EXPECT_EQ((*number)->fieldnorm(1), 2u);

  // A schema field without norms yields an outer value that holds no reader, rather than an error.
  auto plain = readers->get_field(fixture.text_without_norms);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->has_value());
}

TEST(FieldNormsWriterTest, FillTruncatesAndPads) {
  Fixture fixture = make_schema();
  FieldNormsWriter writer(fixture.schema);
  writer.record(3, fixture.text, 9);
  // Doc 3 made the buffer four bytes long. Truncating to two drops its id 9, and padding to five
  // adds only zeros.
  writer.fill_up_to_max_doc(2);
  EXPECT_EQ(writer.get_field(fixture.text)->size(), 2u);
  writer.fill_up_to_max_doc(5);
  EXPECT_EQ(std::vector<uint8_t>(writer.get_field(fixture.text)->begin(),
                                 writer.get_field(fixture.text)->end()),
            (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  EXPECT_FALSE(writer.get_field(fixture.text_without_norms).has_value());
}

TEST(FieldNormsWriterDeathTest, RecordingADocumentTwiceStops) {
  Fixture fixture = make_schema();
  FieldNormsWriter writer(fixture.schema);
  writer.record(1, fixture.text, 1);
  // The second call finds doc 1 below the buffer's size of two.
  EXPECT_DEATH(writer.record(1, fixture.text, 1), "Cannot register a given fieldnorm twice");
}

TEST(FieldNormReaderTest, ConstantAndOutOfRange) {
  FieldNormReader constant = FieldNormReader::constant(10, encode_fieldnorm(1));
  EXPECT_EQ(constant.num_docs(), 10u);
  EXPECT_EQ(constant.fieldnorm(3), 1u);
  const std::vector<uint32_t> lengths = {5, 100};
  FieldNormReader bytes = FieldNormReader::for_lengths(lengths);
  // 100 rounds down to 96 (id 57, 24 + 9 * 8), so the reader gives the encoded length, not the raw
  // one.
  EXPECT_EQ(bytes.fieldnorm(1), decode_fieldnorm_id(encode_fieldnorm(100)));
  // A damaged postings list may name a document past the segment.
  EXPECT_EQ(bytes.fieldnorm_id(1000000), 0);
}

TEST(FieldNormReadersTest, DamagedTableIsAnError) {
  // Two bytes cannot hold a composite file's section table, so open reports an error.
  auto readers = FieldNormReaders::open(FileSlice(OwnedBytes::from_vector({1, 2})));
  EXPECT_FALSE(readers.has_value());
}

}  // namespace
}  // namespace morvane::fieldnorm
