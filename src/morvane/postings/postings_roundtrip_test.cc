// Seeded random posting lists written through the serializers and read back
// with every record option and every requested option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "morvane/postings/postings_test_util.h"

namespace morvane::postings {
namespace {

using testing::TermPostings;
using testing::write_field;

// Record and requested options both range over these three.
constexpr IndexRecordOption ALL_OPTIONS[] = {IndexRecordOption::Basic,
                                             IndexRecordOption::WithFreqs,
                                             IndexRecordOption::WithFreqsAndPositions};

TermPostings random_term(std::mt19937& rng, const std::string& name, uint32_t num_docs,
                         uint32_t max_gap, bool positions) {
  TermPostings term{name, {}, {}, {}, true};
  uint32_t doc = rng() % max_gap;
  for (uint32_t i = 0; i < num_docs; ++i) {
    term.docs.push_back(doc);
    // Mostly small frequencies, now and then a large one.
    const uint32_t tf = rng() % 16 == 0 ? 1 + rng() % 300 : 1 + rng() % 3;
    term.term_freqs.push_back(tf);
    if (positions) {
      std::vector<uint32_t> doc_positions;
      // Positions start at 0 to 4 and never decrease; a step of 0 repeats a position (delta 0),
      // and one step in eight jumps up to 99999, forcing wide blocks.
      uint32_t position = rng() % 5;
      for (uint32_t k = 0; k < tf; ++k) {
        doc_positions.push_back(position);
        position += rng() % 8 == 0 ? rng() % 100000 : rng() % 4;
      }
      term.positions.push_back(std::move(doc_positions));
    }
    // The first doc is below max_gap; gaps are mostly 1 to 3, one in eight up to max_gap, so
    // max_gap 5 gives dense lists and 5000 sparse ones.
    doc += 1 + (rng() % 8 == 0 ? rng() % max_gap : rng() % 3);
  }
  return term;
}

// Checks a full walk with advance(), then seeks to random increasing targets.
void check_term(const testing::WrittenField& field, const TermPostings& term,
                IndexRecordOption requested, std::mt19937& rng) {
  // Frequencies and positions are expected only if the option left after downgrade has them and
  // the term recorded frequencies; otherwise term_freq must read 1.
  const IndexRecordOption effective = downgrade(field.option, requested);
  const bool freqs = has_freq(effective) && term.record_term_freq;
  const bool positions = has_positions(effective) && term.record_term_freq;

  auto postings = field.open(term.term, requested);
  ASSERT_TRUE(postings.has_value()) << postings.error().message();
  EXPECT_EQ(postings->doc_freq(), term.docs.size());
  std::vector<uint32_t> read_positions;
  for (size_t i = 0; i < term.docs.size(); ++i) {
    ASSERT_EQ(postings->doc(), term.docs[i]) << i;
    ASSERT_EQ(postings->term_freq(), freqs ? term.term_freqs[i] : 1u) << i;
    // Positions of a sample of documents (all of them for short lists).
    if (positions && (term.docs.size() < 2000 || i % 97 == 0)) {
      ASSERT_TRUE(postings->positions(read_positions).has_value());
      ASSERT_EQ(read_positions, term.positions[i]) << i;
    }
    postings->advance();
  }
  ASSERT_EQ(postings->doc(), END_DOC);
  // Advancing past the end stays at END_DOC, and a clean walk leaves no error.
  ASSERT_EQ(postings->advance(), END_DOC);
  ASSERT_FALSE(postings->error().has_value());

  auto seeker = field.open(term.term, requested);
  ASSERT_TRUE(seeker.has_value());
  const uint32_t last = term.docs.back();
  DocId target = 0;
  const int num_seeks = std::min<int>(300, static_cast<int>(term.docs.size()) + 5);
  for (int s = 0; s < num_seeks; ++s) {
    // Each step moves the target 0 to 1 + 2 * (last / num_seeks + 1) ahead, about twice the
    // average gap, so the targets cross the list: for last 3000 and 300 seeks, steps of 0 to 23,
    // about 3450 in all.
    target += rng() % (2 + 2 * (last / num_seeks + 1));
    // The expected answer is the first doc at or after the target.
    auto expected_it = std::lower_bound(term.docs.begin(), term.docs.end(), target);
    const DocId expected = expected_it == term.docs.end() ? END_DOC : *expected_it;
    // The target is raised to the current doc so seek is never asked to go back.
    const DocId got = seeker->seek(std::max(target, seeker->doc()));
    if (seeker->doc() > target) {
      // seek never goes back: a target below the current doc keeps it.
      ASSERT_GE(got, expected);
    } else {
      ASSERT_EQ(got, expected) << "target " << target;
    }
    if (got == END_DOC) break;
    // Index of the expected doc; frequencies and positions are checked only when the cursor landed
    // on it.
    const size_t index = static_cast<size_t>(expected_it - term.docs.begin());
    if (got == expected) {
      ASSERT_EQ(seeker->term_freq(), freqs ? term.term_freqs[index] : 1u);
      if (positions && s % 7 == 0) {
        // Every 7th seek also reads positions, shifted by an offset of 3.
        ASSERT_TRUE(seeker->positions_with_offset(3, read_positions).has_value());
        std::vector<uint32_t> shifted = term.positions[index];
        for (uint32_t& p : shifted) p += 3;
        ASSERT_EQ(read_positions, shifted);
      }
    }
  }
}

TEST(PostingsRoundTripTest, SmallRandomTermsEveryOption) {
  const uint32_t seed = 1215;
  SCOPED_TRACE("seed 1215");
  std::mt19937 rng(seed);
  for (IndexRecordOption option : ALL_OPTIONS) {
    SCOPED_TRACE(std::string(index_record_option_name(option)));
    std::vector<TermPostings> terms;
    // Sizes at, just below and just above one and two full blocks of 128, plus longer lists.
    const std::vector<uint32_t> sizes = {1, 2, 127, 128, 129, 255, 256, 257, 300, 1000, 3001};
    for (size_t i = 0; i < sizes.size(); ++i) {
      terms.push_back(random_term(rng, "term" + std::to_string(100 + i), sizes[i],
                                  i % 2 == 0 ? 5 : 5000, has_positions(option)));
    }
    uint32_t max_doc = 0;
    for (const TermPostings& term : terms) max_doc = std::max(max_doc, term.docs.back() + 1);
    // A random length from 0 to 199 for every doc up to the largest doc id, so each doc has a
    // field norm.
    std::vector<uint32_t> lengths(max_doc);
    for (uint32_t& length : lengths) length = rng() % 200;
    auto field = write_field(option, terms, fieldnorm::FieldNormReader::for_lengths(lengths));
    // Each of the nine pairs of record and requested option is checked on every term.
    for (IndexRecordOption requested : ALL_OPTIONS) {
      SCOPED_TRACE("requested " + std::string(index_record_option_name(requested)));
      for (const TermPostings& term : terms) {
        SCOPED_TRACE(term.term);
        check_term(field, term, requested, rng);
      }
    }
  }
}

// Block maxima agree with the best tf / (tf + K) pair of each block.
TEST(PostingsRoundTripTest, BlockMaximaAreTheBestPairs) {
  std::mt19937 rng(77);
  // max_gap 3 keeps 1000 docs dense; 1000 / 128 gives 7 full blocks, and the 104 docs of the tail
  // have no skip entry to check.
  TermPostings term = random_term(rng, "t", 1000, 3, false);
  const uint32_t max_doc = term.docs.back() + 1;
  std::vector<uint32_t> lengths(max_doc);
  for (uint32_t& length : lengths) length = 1 + rng() % 500;
  auto norms = fieldnorm::FieldNormReader::for_lengths(lengths);
  const uint64_t total_tokens = 123456;
  auto field = write_field(IndexRecordOption::WithFreqs, {term}, norms, total_tokens);
  // BM25 weight for this one term, with the average field length total_tokens / max_doc.
  const auto weight = scoring::Bm25Weight::for_one_term(
      term.docs.size(), max_doc, static_cast<float>(total_tokens) / static_cast<float>(max_doc));
  auto postings = field.open("t", IndexRecordOption::WithFreqs);
  ASSERT_TRUE(postings.has_value());
  for (size_t block = 0; block < term.docs.size() / 128; ++block) {
    float best = -1;
    uint8_t best_id = 0;
    uint32_t best_tf = 0;
    for (size_t i = block * 128; i < (block + 1) * 128; ++i) {
      const uint8_t id = norms.fieldnorm_id(term.docs[i]);
      const float value = weight.score(id, term.term_freqs[i]);
      // With >= a later document of equal score takes the maximum.
      if (value >= best) {
        best = value;
        best_id = id;
        best_tf = term.term_freqs[i];
      }
    }
    // Seeking to the block's first doc puts the skip reader on that block.
    postings->seek(term.docs[block * 128]);
    const SkipReader& skip = postings->block_cursor().skip_reader();
    EXPECT_EQ(skip.block_max_fieldnorm_id(), best_id) << block;
    // A tf of 255 or more is stored as 0xFF and read back as UINT32_MAX.
    EXPECT_EQ(skip.block_max_term_freq(), best_tf >= 255 ? UINT32_MAX : best_tf) << block;
  }
}

// One long list: a million documents with positions.
TEST(PostingsRoundTripTest, MillionDocuments) {
  std::mt19937 rng(4242);
  SCOPED_TRACE("seed 4242");
  // max_gap 4 keeps gaps small; with more than 2000 docs check_term reads the positions of every
  // 97th doc only.
  TermPostings term = random_term(rng, "big", 1000000, 4, true);
  std::vector<uint32_t> lengths(term.docs.back() + 1, 20);
  auto field = write_field(IndexRecordOption::WithFreqsAndPositions, {term},
                           fieldnorm::FieldNormReader::for_lengths(lengths));
  for (IndexRecordOption requested : ALL_OPTIONS) {
    SCOPED_TRACE(std::string(index_record_option_name(requested)));
    check_term(field, term, requested, rng);
  }
}

// Positions read in the patterns a query makes: every document, every k-th
// document through advance() or seek(), and the same document twice; the
// running position offset must follow each of them across blocks and into
// the tail.
TEST(PositionsTest, EveryReadingPatternMatchesTheModel) {
  const uint32_t seed = 777;
  SCOPED_TRACE("seed 777");
  std::mt19937 rng(seed);
  const TermPostings term = random_term(rng, "t", 1000, 6, true);  // 7 blocks and a tail
  auto field = write_field(IndexRecordOption::WithFreqsAndPositions, {term}, std::nullopt);
  struct Pattern {
    const char* name;
    size_t step;      // read the positions of every step-th document
    bool use_seek;    // reach it with seek() rather than advance()
    bool read_twice;  // read them twice
  };
  const Pattern patterns[] = {
      {"every document", 1, false, false},
      {"every document, twice", 1, false, true},
      {"every 3rd by advance", 3, false, false},
      {"every 50th by seek", 50, true, false},
      {"every 129th by seek, twice", 129, true, true},
  };
  std::vector<uint32_t> got;
  for (const Pattern& pattern : patterns) {
    SCOPED_TRACE(pattern.name);
    auto postings = field.open("t", IndexRecordOption::WithFreqsAndPositions);
    ASSERT_TRUE(postings.has_value());
    size_t num_read = 0;
    // Each pattern opens its own cursor and starts from the first document.
    for (size_t i = 0; i < term.docs.size(); i += pattern.step) {
      if (pattern.use_seek) {
        ASSERT_EQ(postings->seek(term.docs[i]), term.docs[i]);
      } else {
        while (postings->doc() < term.docs[i]) postings->advance();
        ASSERT_EQ(postings->doc(), term.docs[i]);
      }
      // A second read of the same document must give the same positions, so reading must not move
      // the running offset on.
      for (int repeat = 0; repeat < (pattern.read_twice ? 2 : 1); ++repeat) {
        ASSERT_TRUE(postings->positions(got).has_value());
        ASSERT_EQ(got, term.positions[i]) << "document " << i;
      }
      ++num_read;
    }
    // ceil(1000 / step) documents: for step 129, docs 0, 129, ..., 903, eight reads.
    EXPECT_EQ(num_read, (term.docs.size() + pattern.step - 1) / pattern.step);
  }
}

// PositionReader::read at random offsets in random order (backwards, across
// several blocks, into the tail) against the model's deltas.
TEST(PositionsTest, ReaderReadsAnyOffsetInAnyOrder) {
  const uint32_t seed = 778;
  SCOPED_TRACE("seed 778");
  std::mt19937 rng(seed);
  const TermPostings term = random_term(rng, "t", 700, 6, true);
  auto field = write_field(IndexRecordOption::WithFreqsAndPositions, {term}, std::nullopt);
  std::vector<uint32_t> deltas;
  // Rebuilds the stored deltas: each document's first position relative to 0, the rest relative to
  // the previous one.
  for (const std::vector<uint32_t>& doc_positions : term.positions) {
    uint32_t previous = 0;
    for (const uint32_t position : doc_positions) {
      deltas.push_back(position - previous);
      previous = position;
    }
  }
  // More than 640 deltas, so reads cross several full blocks and reach the tail.
  ASSERT_GT(deltas.size(), 5 * block_codec::COMPRESSION_BLOCK_SIZE);
  auto reader = PositionReader::open(OwnedBytes::from_vector(field.term_positions_bytes("t")));
  ASSERT_TRUE(reader.has_value());
  std::vector<uint32_t> got;
  for (int read = 0; read < 400; ++read) {
    const uint64_t offset = rng() % deltas.size();
    // Length 1 to 300, cut so the read ends at the last delta at most.
    const size_t len = std::min<size_t>(1 + rng() % 300, deltas.size() - offset);
    got.resize(len);
    ASSERT_TRUE(reader->read(offset, got).has_value()) << "offset " << offset;
    ASSERT_TRUE(std::equal(got.begin(), got.end(), deltas.begin() + offset))
        << "offset " << offset << " len " << len;
  }
}

TEST(PostingsRoundTripTest, EmptyCursor) {
  // No documents at all: every move returns END_DOC at once and size_hint is 0.
  SegmentPostings empty = SegmentPostings::empty();
  EXPECT_EQ(empty.doc(), END_DOC);
  EXPECT_EQ(empty.advance(), END_DOC);
  EXPECT_EQ(empty.seek(5), END_DOC);
  EXPECT_EQ(empty.size_hint(), 0u);
}

}  // namespace
}  // namespace morvane::postings
