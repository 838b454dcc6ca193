// Byte-exact layouts of the postings, skip entries and positions, with the
// expected bytes worked out by hand from the format.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "morvane/common/little_endian.h"
#include "morvane/common/vint.h"
#include "morvane/fieldnorm/fieldnorm_table.h"
#include "morvane/postings/postings_test_util.h"

namespace morvane::postings {
namespace {

using testing::TermPostings;
using testing::write_field;
using Bytes = std::vector<uint8_t>;

// Docs 0 to n-1, each with frequency `tf`, and no positions.
TermPostings consecutive(const std::string& term, uint32_t n, uint32_t tf = 1) {
  TermPostings postings{term, {}, {}, {}, true};
  for (uint32_t doc = 0; doc < n; ++doc) {
    postings.docs.push_back(doc);
    postings.term_freqs.push_back(tf);
  }
  return postings;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// 10 tokens in every one of 200 documents: field-norm id 10 everywhere.
fieldnorm::FieldNormReader uniform_norms() {
  return fieldnorm::FieldNormReader::for_lengths(std::vector<uint32_t>(200, 10));
}

TEST(PostingsLayoutTest, SmallAndFullBlockTerms) {
  struct Row {
    std::string name;
    IndexRecordOption option;
    uint32_t num_docs;
    bool with_norms;
    Bytes expected;
  };
  // 127 documents stay below one full block, so the postings are plain VInts with no skip length;
  // a VInt's last byte carries the high bit, so 0 is 0x80 and 1 is 0x81.
  const Bytes vint_127_ones = [] {
    Bytes ones(126, 0x81);
    ones.insert(ones.begin(), 0x80);  // first doc 0 relative to 0
    return ones;
  }();
  // A 128-document term starts with the skip length VInt and one entry: last doc 127 as 4
  // little-endian bytes, then 0x40, width 0 with the strict flag, since every delta minus one is
  // 0. WithFreqs adds the tf width byte (every tf minus one is 0) and the block max pair
  // (field-norm id 10, tf 1); positions also add the block's tf sum, 128, as 4 bytes.
  const std::vector<Row> rows = {
      {"127 docs, basic: VInt deltas only", IndexRecordOption::Basic, 127, true, vint_127_ones},
      {"127 docs, freq: deltas then frequencies", IndexRecordOption::WithFreqs, 127, true,
       concat({vint_127_ones, Bytes(127, 0x81)})},
      // 128 consecutive docs: one block of width 0 (no bytes), empty tail.
      {"128 docs, basic: 5-byte entry", IndexRecordOption::Basic, 128, true,
       {0x85, 0x7F, 0x00, 0x00, 0x00, 0x40}},
      {"128 docs, freq: 8-byte entry, tf width 0, block max (10, 1)",
       IndexRecordOption::WithFreqs, 128, true,
       {0x88, 0x7F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x0A, 0x01}},
      {"128 docs, positions: 12-byte entry with tf sum 128", IndexRecordOption::WithFreqsAndPositions,
       128, true, {0x8C, 0x7F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00, 0x0A, 0x01}},
      {"128 docs, freq, no norms: block max bytes 0", IndexRecordOption::WithFreqs, 128, false,
       {0x88, 0x7F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TermPostings term = consecutive("t", row.num_docs);
    if (has_positions(row.option)) {
      // One position, 0, per document, so each document adds one position delta.
      term.positions.assign(row.num_docs, std::vector<uint32_t>{0});
    }
    auto norms = row.with_norms ? std::optional(uniform_norms()) : std::nullopt;
    auto field = write_field(row.option, {term}, norms);
    EXPECT_EQ(field.term_postings_bytes("t"), row.expected);
    EXPECT_EQ(field.term_info("t").doc_freq, row.num_docs);
  }
}

TEST(PostingsLayoutTest, SectionStartsWithTotalNumTokens) {
  // The last argument is the field's total token count.
  auto field = write_field(IndexRecordOption::Basic, {consecutive("t", 1)}, std::nullopt, 0x0102);
  EXPECT_EQ(load_u64_le(field.postings_section.data()), 0x0102u);
  // Term ranges start at 0 even though the 8-byte count comes first in the section.
  EXPECT_EQ(field.term_info("t").postings_range.start, 0u);
}

// 300 docs 0, 3, 6, ...: two full blocks of strict deltas 2 (width 2) and a
// tail of 44.
TEST(PostingsLayoutTest, TwoBlocksAndTail) {
  TermPostings term{"t", {}, {}, {}, true};
  for (uint32_t i = 0; i < 300; ++i) term.docs.push_back(3 * i);
  auto field = write_field(IndexRecordOption::Basic, {term}, std::nullopt);

  Bytes first_block(32, 0xAA);  // every value 0b10 ...
  first_block[0] = 0xA8;        // ... except doc 0, stored as is: 0
  // The second block's first doc 384 is coded relative to 381, the first block's last, so its
  // values are all 2 as well.
  const Bytes second_block(32, 0xAA);
  const Bytes expected = concat({
      {0x8A},                                   // skip length 10
      {0x7D, 0x01, 0x00, 0x00, 0x42},           // last doc 381, width 2 | strict
      {0xFD, 0x02, 0x00, 0x00, 0x42},           // last doc 765
      first_block, second_block,
      Bytes(44, 0x83),                          // 768 - 765, then deltas of 3
  });
  EXPECT_EQ(field.term_postings_bytes("t"), expected);

  auto postings = field.open("t", IndexRecordOption::Basic);
  ASSERT_TRUE(postings.has_value());
  // Right after open the skip reader is on the first block.
  EXPECT_EQ(postings->block_cursor().skip_reader().last_doc_in_block(), 381u);
  // Seeking to 766 passes both blocks; 768 is the first doc at or after it, and the tail has no
  // skip entry, hence END_DOC as its last doc.
  EXPECT_EQ(postings->seek(766), 768u);
  EXPECT_EQ(postings->block_cursor().skip_reader().last_doc_in_block(), END_DOC);
}

TEST(PostingsLayoutTest, BlockMaxFrequencyIsCappedAndReadAsMax) {
  TermPostings term = consecutive("t", 128);
  term.term_freqs[70] = 1000;
  std::vector<uint32_t> lengths(128, 10);
  lengths[70] = 50;  // id 45, still the best factor thanks to its frequency
  auto field = write_field(IndexRecordOption::WithFreqs, {term},
                           fieldnorm::FieldNormReader::for_lengths(lengths));
  const Bytes bytes = field.term_postings_bytes("t");
  ASSERT_GE(bytes.size(), 9u);
  EXPECT_EQ(bytes[6], 10);  // tf width: 999 needs 10 bits
  EXPECT_EQ(bytes[7], fieldnorm::encode_fieldnorm(50));
  // The stored tf is capped at one byte, 0xFF, which the skip reader returns as UINT32_MAX while
  // the block still decodes the real 1000.
  EXPECT_EQ(bytes[8], 0xFF);
  auto postings = field.open("t", IndexRecordOption::WithFreqs);
  ASSERT_TRUE(postings.has_value());
  EXPECT_EQ(postings->block_cursor().skip_reader().block_max_term_freq(),
            std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(postings->seek(70), 70u);
  EXPECT_EQ(postings->term_freq(), 1000u);
}

TEST(PostingsLayoutTest, PositionsBlocksAndTail) {
  // One document with 130 positions 0, 2, 4, ...: deltas 0 then 129 x 2.
  TermPostings term{"t", {5}, {130}, {{}}, true};
  for (uint32_t i = 0; i < 130; ++i) term.positions[0].push_back(2 * i);
  auto field = write_field(IndexRecordOption::WithFreqsAndPositions, {term}, uniform_norms());
  Bytes block(32, 0xAA);
  block[0] = 0xA8;
  // One block of width 2 (no strict flag for positions: values are stored as they are), its first
  // value 0 giving 0xA8, then the two remaining deltas 2 as VInts 0x82.
  const Bytes expected = concat({{0x81, 0x02}, block, {0x82, 0x82}});
  EXPECT_EQ(field.term_positions_bytes("t"), expected);
  // Fewer than 128 documents, so the postings are VInts: doc 5 is 0x85 and tf 130 takes two bytes,
  // 0x02 then 0x81.
  EXPECT_EQ(field.term_postings_bytes("t"), (Bytes{0x85, 0x02, 0x81}));  // doc 5, tf 130
}

// Term infos through the real dictionary: term i has the single doc i, so
// its postings are VInt(i): one byte below 128, two from there.
TEST(PostingsLayoutTest, TermInfosAcrossStoreBlocks) {
  std::vector<TermPostings> terms;
  char name[16];
  // Zero-padded names sort the same as their numbers, so term i gets ord i.
  for (uint32_t i = 0; i < 600; ++i) {
    std::snprintf(name, sizeof(name), "t%04u", i);
    terms.push_back(TermPostings{name, {i}, {1}, {}, true});
  }
  auto field = write_field(IndexRecordOption::Basic, terms, std::nullopt);
  // Ords on both sides of 256, plus the first and the last.
  for (uint32_t ord : {0u, 255u, 256u, 599u}) {
    SCOPED_TRACE(ord);
    uint64_t start = 0;
    // The term's postings start after the VInts of all earlier terms: for ord 256, 128 one-byte
    // and 128 two-byte VInts, 384 bytes.
    for (uint32_t i = 0; i < ord; ++i) start += VInt::len_of(i);
    auto info = field.dictionary.term_info_from_ord(ord);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->doc_freq, 1u);
    EXPECT_EQ(info->postings_range.start, start);
    EXPECT_EQ(info->postings_range.end, start + VInt::len_of(ord));
    // Basic records no positions, so the positions range is empty.
    EXPECT_EQ(info->positions_range.len(), 0u);
    auto postings = SegmentPostings::open(*info, field.postings, field.positions, field.option,
                                          IndexRecordOption::Basic);
    ASSERT_TRUE(postings.has_value());
    EXPECT_EQ(postings->doc(), ord);
  }
}

// A term written without frequencies in a field with positions (the
// non-text leaves of JSON fields): 5-byte entries, read as basic, tf 1.
TEST(PostingsLayoutTest, TermWithoutFrequenciesInPositionsField) {
  // Frequency 0 and record_term_freq false for 256 docs: two full blocks whose entries carry no
  // frequency bytes.
  TermPostings plain = consecutive("n", 256, 0);
  plain.record_term_freq = false;
  TermPostings text = consecutive("w", 128, 2);
  text.positions.assign(128, std::vector<uint32_t>{1, 4});
  auto field = write_field(IndexRecordOption::WithFreqsAndPositions, {plain, text},
                           fieldnorm::FieldNormReader::for_lengths(std::vector<uint32_t>(256, 8)));
  const Bytes plain_bytes = field.term_postings_bytes("n");
  EXPECT_EQ(plain_bytes[0], 0x8A);  // two 5-byte entries
  EXPECT_EQ(field.term_postings_bytes("w")[0], 0x8C);

  // Even asked for positions, this term reads without frequencies and reports tf 1 for each
  // document.
  auto postings = field.open("n", IndexRecordOption::WithFreqsAndPositions);
  ASSERT_TRUE(postings.has_value());
  EXPECT_EQ(postings->block_cursor().freq_reading_option(), FreqReadingOption::NoFreq);
  for (uint32_t doc = 0; doc < 256; ++doc) {
    ASSERT_EQ(postings->doc(), doc);
    ASSERT_EQ(postings->term_freq(), 1u);
    postings->advance();
  }
  EXPECT_EQ(postings->doc(), END_DOC);

  auto with_positions = field.open("w", IndexRecordOption::WithFreqsAndPositions);
  ASSERT_TRUE(with_positions.has_value());
  std::vector<uint32_t> positions;
  ASSERT_TRUE(with_positions->seek(100) == 100u);
  // positions_with_offset adds 10 to each of the document's positions 1 and 4.
  ASSERT_TRUE(with_positions->positions_with_offset(10, positions).has_value());
  EXPECT_EQ(positions, (std::vector<uint32_t>{11, 14}));
}

}  // namespace
}  // namespace morvane::postings
