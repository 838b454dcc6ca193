// Damaged postings and positions: detectable damage gives an error, the rest
// at worst a wrong answer; never a crash, a hang or a read outside the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "morvane/postings/postings_test_util.h"

namespace morvane::postings {
namespace {

using testing::TermPostings;
using testing::write_field;
using Bytes = std::vector<uint8_t>;

// Opens raw postings bytes, giving `option` for both option parameters, so each row is recorded
// and read with the same option.
Result<BlockSegmentPostings, IoError> open_bytes(Bytes bytes, uint32_t doc_freq,
                                                 IndexRecordOption option) {
  return BlockSegmentPostings::open(doc_freq, OwnedBytes::from_vector(std::move(bytes)), option,
                                    option);
}

TEST(PostingsDamageTest, DetectableDamageAtOpen) {
  struct Row {
    std::string name;
    Bytes bytes;
    uint32_t doc_freq;
    IndexRecordOption option;
    std::string message;
  };
  // Rows follow the postings layout: a VInt's last byte has the high bit set, a doc_freq of 128 or
  // more makes the postings start with the skip length, a Basic skip entry is 5 bytes (last doc as
  // 4 little-endian bytes, then width | 0x40) and a WithFreqs entry 8. So 0x7F asks for doc width
  // 63, and 0x41 for width 1, 16 packed bytes where only 2 remain.
  const std::vector<Row> rows = {
      {"skip length VInt cut", {0x05}, 128, IndexRecordOption::Basic,
       "Reach end of buffer while reading VInt"},
      {"skip length beyond data", {0x8A, 1, 2}, 256, IndexRecordOption::Basic,
       "failed to fill whole buffer"},
      {"skip entry cut", {0x83, 0x7F, 0, 0}, 128, IndexRecordOption::Basic,
       "failed to fill whole buffer"},
      {"doc width 63", {0x85, 0x7F, 0, 0, 0, 0x7F}, 128, IndexRecordOption::Basic,
       "Invalid bit width 63"},
      {"tf width 40", {0x88, 0x7F, 0, 0, 0, 0x40, 40, 0, 0}, 128, IndexRecordOption::WithFreqs,
       "Invalid bit width 40"},
      {"block bytes cut", {0x85, 0x7F, 0, 0, 0, 0x41, 0, 0}, 128, IndexRecordOption::Basic,
       "failed to fill whole buffer"},
      {"tail VInt cut", {0x81, 0x01}, 2, IndexRecordOption::Basic,
       "Reach end of buffer while reading VInt"},
      {"tail frequency VInt cut", {0x81, 0x02}, 1, IndexRecordOption::WithFreqs,
       "Reach end of buffer while reading VInt"},
      {"skip length VInt longer than 10 bytes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x80}, 128,
       IndexRecordOption::Basic, "Reach end of buffer while reading VInt"},
      // Doc deltas and frequencies are 32-bit: their VInts end within 5 bytes.
      {"tail VInt longer than 5 bytes", {0x00, 0x00, 0x00, 0x00, 0x00, 0x81}, 1,
       IndexRecordOption::Basic, "Reach end of buffer while reading VInt"},
      {"tail frequency VInt longer than 5 bytes", {0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81}, 1,
       IndexRecordOption::WithFreqs, "Reach end of buffer while reading VInt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto postings = open_bytes(row.bytes, row.doc_freq, row.option);
    // Every row must already fail at open, with exactly the expected message.
    ASSERT_FALSE(postings.has_value());
    EXPECT_EQ(postings.error().message(), row.message);
  }
}

TEST(PostingsDamageTest, DamageInALaterBlockEndsTheCursorWithAnError) {
  TermPostings term{"t", {}, {}, {}, true};
  for (uint32_t i = 0; i < 300; ++i) term.docs.push_back(3 * i);
  auto field = write_field(IndexRecordOption::Basic, {term}, std::nullopt);
  // The bytes are 1 skip length byte, 10 skip bytes, two 32-byte blocks and a 44-byte tail (see
  // TwoBlocksAndTail); dropping 64 keeps 12 bytes of the second block.
  Bytes bytes = field.term_postings_bytes("t");
  bytes.resize(bytes.size() - 44 - 20);  // cut inside the second block
  // Open succeeds because the skip entries are intact; the damage shows only when the second block
  // is decoded.
  auto postings = BlockSegmentPostings::open(300, OwnedBytes::from_vector(bytes),
                                             IndexRecordOption::Basic, IndexRecordOption::Basic);
  ASSERT_TRUE(postings.has_value());
  SegmentPostings cursor(std::move(*postings), std::nullopt);
  uint32_t count = 0;
  // The cursor must end on its own: after the 128 documents of the first block it stops at END_DOC
  // and keeps the error instead of yielding the cut block.
  while (cursor.doc() != END_DOC) {
    ++count;
    cursor.advance();
  }
  EXPECT_EQ(count, 128u);
  ASSERT_TRUE(cursor.error().has_value());
  EXPECT_EQ(cursor.error()->message(), "failed to fill whole buffer");
}

TEST(PostingsDamageTest, DamagedPositions) {
  struct Row {
    std::string name;
    Bytes bytes;
    uint64_t offset;
    size_t count;
    bool opens;
    std::string message;
  };
  const std::string vint_error = "Reach end of buffer while reading VInt";
  // Rows follow the position layout: VInt block count, one width byte per block, the packed
  // blocks, then the VInt tail. {0x81, 33} declares one block of width 33, which open accepts
  // since it checks only the count and the width bytes, and the read then fails. Width 5 needs 80
  // bytes for 128 values, and only 3 follow. The last row stores two tail deltas and asks for
  // three.
  const std::vector<Row> rows = {
      {"block count VInt cut", {0x01}, 0, 1, false, vint_error},
      {"block count VInt longer than 10 bytes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 0, 1,
       false, vint_error},
      {"more blocks than width bytes", {0x85, 3}, 0, 1, false, "failed to fill whole buffer"},
      {"width 33", {0x81, 33}, 0, 1, true, "Invalid bit width 33"},
      {"block bytes cut", {0x81, 5, 1, 2, 3}, 0, 1, true, "failed to fill whole buffer"},
      {"tail VInt cut", {0x80, 0x81, 0x05}, 0, 2, true, vint_error},
      // Position deltas are 32-bit: their VInts end within 5 bytes.
      {"tail VInt longer than 5 bytes", {0x80, 0x81, 0, 0, 0, 0, 0, 0x81}, 0, 2, true, vint_error},
      {"offset past the tail", {0x80, 0x81, 0x82}, 0, 3, true,
       "position offset beyond the term's positions"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto reader = PositionReader::open(OwnedBytes::from_vector(row.bytes));
    // `opens` tells whether the error must come from open or from the first read at `offset`.
    ASSERT_EQ(reader.has_value(), row.opens);
    if (!reader) {
      EXPECT_EQ(reader.error().message(), row.message);
      continue;
    }
    std::vector<uint32_t> out(row.count);
    IoResult read = reader->read(row.offset, out);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), row.message);
  }
}

TEST(PostingsDamageTest, PositionReaderReadsEarlierOffsets) {
  TermPostings term{"t", {}, {}, {}, true};
  // Each document's deltas are doc then four 1s, 500 in all: three full blocks (offsets 0 to 383)
  // and a tail of 116.
  for (uint32_t doc = 0; doc < 100; ++doc) {
    term.docs.push_back(doc);
    term.term_freqs.push_back(5);
    term.positions.push_back({doc, doc + 1, doc + 2, doc + 3, doc + 4});
  }
  auto field = write_field(IndexRecordOption::WithFreqsAndPositions, {term}, std::nullopt);
  auto reader = PositionReader::open(OwnedBytes::from_vector(field.term_positions_bytes("t")));
  ASSERT_TRUE(reader.has_value());
  std::vector<uint32_t> out(5);
  // Offsets 450 (tail), 15 (block 0), 300 (block 2) and 0 make the reader move back from the tail
  // to block 0, forward to block 2 and back to block 0.
  for (uint64_t doc : {90u, 3u, 60u, 0u}) {
    ASSERT_TRUE(reader->read(doc * 5, out).has_value());
    EXPECT_EQ(out, (std::vector<uint32_t>{static_cast<uint32_t>(doc), 1, 1, 1, 1}));
  }
}

// Walks every term of a (possibly damaged) field like a query would, with a
// bound on the number of steps.
void exercise(const OwnedBytes& postings, const OwnedBytes& positions,
              const std::vector<termdict::TermInfo>& infos, std::mt19937& rng) {
  std::vector<uint32_t> out;
  for (const termdict::TermInfo& info : infos) {
    for (IndexRecordOption requested :
         {IndexRecordOption::Basic, IndexRecordOption::WithFreqsAndPositions}) {
      // The record option is always the one written; a cursor that fails to open counts as
      // detected damage.
      auto cursor = SegmentPostings::open(info, postings, positions,
                                          IndexRecordOption::WithFreqsAndPositions, requested);
      if (!cursor) continue;
      uint64_t steps = 0;
      while (cursor->doc() != END_DOC) {
        (void)cursor->term_freq();
        (void)cursor->positions(out);
        // Positions read from damaged bytes must stay within 2^20 values.
        ASSERT_LE(out.size(), 1u << 20);
        // One step in four seeks 0 to 49 documents ahead instead of advancing.
        if (rng() % 4 == 0) {
          cursor->seek(cursor->doc() + rng() % 50);
        } else {
          cursor->advance();
        }
        // A cursor that never reaches END_DOC fails here instead of hanging the test.
        ASSERT_LE(++steps, uint64_t{info.doc_freq} + 256) << "cursor does not end";
      }
    }
  }
}

TEST(PostingsDamageTest, MutationLoop) {
  const uint32_t seed = 31337;
  SCOPED_TRACE("seed 31337");
  std::mt19937 rng(seed);
  std::vector<TermPostings> terms;
  // Sizes below, at and above the 128-document block, with several blocks for 300 and 700; the
  // names t1001 to t1700 sort in the same order as the sizes.
  for (uint32_t size : {1u, 60u, 128u, 300u, 700u}) {
    TermPostings term{"t" + std::to_string(1000 + size), {}, {}, {}, true};
    uint32_t doc = 0;
    for (uint32_t i = 0; i < size; ++i) {
      doc += 1 + rng() % 5;
      term.docs.push_back(doc);
      const uint32_t tf = 1 + rng() % 4;
      term.term_freqs.push_back(tf);
      std::vector<uint32_t> doc_positions;
      // Positions k*3 plus 0 to 2 increase strictly within a document.
      for (uint32_t k = 0; k < tf; ++k) doc_positions.push_back(k * 3 + rng() % 3);
      term.positions.push_back(doc_positions);
    }
    terms.push_back(term);
  }
  auto field = write_field(IndexRecordOption::WithFreqsAndPositions, terms, std::nullopt);
  std::vector<termdict::TermInfo> infos;
  for (const TermPostings& term : terms) infos.push_back(field.term_info(term.term));
  const Bytes postings(field.postings.as_slice().begin(), field.postings.as_slice().end());
  const Bytes positions(field.positions.as_slice().begin(), field.positions.as_slice().end());

  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes damaged_postings = postings;
    Bytes damaged_positions = positions;
    // Each round damages only one of the two streams, starting from fresh copies.
    Bytes& target = rng() % 2 == 0 ? damaged_postings : damaged_positions;
    switch (rng() % 3) {
      case 0:  // flip a few bytes
        for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
          // XOR with 1 to 255 always changes the byte.
          target[rng() % target.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
        break;
      case 1:  // truncate
        // The new length is 0 to size-1, so the stream always shrinks and may become empty.
        target.resize(rng() % target.size());
        break;
      default:  // overwrite a run with one value
        // Up to 20 bytes from a random start, cut at the end of the stream.
        for (size_t at = rng() % target.size(), end = std::min(target.size(), at + 1 + rng() % 20);
             at < end; ++at) {
          target[at] = static_cast<uint8_t>(rng());
        }
    }
    // Heap copies of exactly the damaged length, so the sanitizer sees any
    // read past them.
    exercise(OwnedBytes::from_vector(damaged_postings), OwnedBytes::from_vector(damaged_positions),
             infos, rng);
    // An ASSERT inside exercise returns only from exercise, so the loop stops here after the first
    // fatal failure.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Term infos with inflated document frequencies and ranges.
  for (termdict::TermInfo info : infos) {
    // The reader is told of more documents than the term's bytes hold.
    info.doc_freq = info.doc_freq * 3 + 200;
    exercise(field.postings, field.positions, {info}, rng);
    // The range then runs 5 bytes past the term's own postings.
    info.postings_range.end += 5;
    exercise(field.postings, field.positions, {info}, rng);
  }
}

}  // namespace
}  // namespace morvane::postings
