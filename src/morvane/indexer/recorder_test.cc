// The postings writers and recorders: terms subscribed into an
// IndexingContext and replayed, against a model of (term -> doc -> positions).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "morvane/indexer/indexing_context.h"
#include "morvane/indexer/postings_writer.h"
#include "morvane/indexer/recorder.h"

namespace morvane::indexer {
namespace {

// Views the string's characters as raw bytes, so plain test strings serve directly as complete
// term keys.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// One replayed document; positions are absolute, rebuilt from the replayed deltas, so equality
// compares directly against the model.
struct Posting {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> positions;  // absolute
  friend bool operator==(const Posting&, const Posting&) = default;
};

// Looks the term up in the term index, loads its recorder value from the arena and replays it; a
// missing term fails the test and yields no postings.
template <class R>
std::vector<Posting> replay(const IndexingContext& ctx, const std::string& term) {
  const std::optional<stacker::Addr> addr = ctx.term_index.get(bytes_of(term), ctx.arena);
  EXPECT_TRUE(addr.has_value()) << term;
  if (!addr) return {};
  const R recorder = ctx.arena.read<R>(*addr);
  ReplayBuffers buffers;
  std::vector<Posting> out;
  recorder.replay(ctx.arena, buffers,
                  [&](DocId doc, uint32_t tf, std::span<const uint32_t> deltas) {
                    Posting posting{doc, tf, {}};
                    // Deltas start from position 0, so a running sum gives absolute positions:
                    // deltas 3, 2, 4 give 3, 5, 9.
                    uint32_t position = 0;
                    for (uint32_t delta : deltas) {
                      position += delta;
                      posting.positions.push_back(position);
                    }
                    out.push_back(std::move(posting));
                  });
  return out;
}

TEST(RecorderTest, LastFrequencyComesFromTheRecorder) {
  // Docs 3, 5, 9 with frequencies 2, 1, 4.
  IndexingContext ctx(1024);
  SpecializedPostingsWriter<TermFrequencyRecorder> writer;
  const std::string term = "x-term";
  const std::vector<std::pair<DocId, uint32_t>> occurrences = {{3, 2}, {5, 1}, {9, 4}};
  for (auto [doc, tf] : occurrences) {
    for (uint32_t i = 0; i < tf; ++i) writer.subscribe(doc, i, bytes_of(term), ctx);
  }
  // Seven subscribes, 2 + 1 + 4 occurrences, each counting one token.
  EXPECT_EQ(writer.total_num_tokens(), 7u);
  const std::vector<Posting> expected = {{3, 2, {}}, {5, 1, {}}, {9, 4, {}}};
  // Doc 9 is never closed, so its frequency 4 is never written to the stream; replay takes it from
  // current_tf.
  EXPECT_EQ(replay<TermFrequencyRecorder>(ctx, term), expected);
  const auto recorder =
      ctx.arena.read<TermFrequencyRecorder>(*ctx.term_index.get(bytes_of(term), ctx.arena));
  // new_doc ran once per distinct document, so the document frequency is 3.
  EXPECT_EQ(recorder.term_doc_freq(), 3u);
}

TEST(RecorderTest, EveryRecorderAgainstAModel) {
  const uint32_t seed = 5150;
  SCOPED_TRACE("seed 5150");
  std::mt19937 rng(seed);
  IndexingContext ctx(1024);
  SpecializedPostingsWriter<DocIdRecorder> doc_writer;
  SpecializedPostingsWriter<TermFrequencyRecorder> freq_writer;
  SpecializedPostingsWriter<TfAndPositionRecorder> pos_writer;
  // term -> doc -> positions, per recorder kind (the key's first byte).
  std::map<std::string, std::map<DocId, std::vector<uint32_t>>> model;
  uint64_t tokens = 0;
  DocId doc = 0;
  for (int d = 0; d < 3000; ++d) {
    // Docs strictly increase, mostly by one, and about one step in ten jumps by up to 100000 more,
    // giving multi-byte doc deltas.
    doc += 1 + (rng() % 10 == 0 ? rng() % 100000 : 0);
    const uint32_t len = rng() % 30;
    for (uint32_t position = 0; position < len; ++position) {
      // Half the words come from a pool of 5, so terms repeat within a document and exercise
      // close_doc and frequencies above one.
      const uint32_t word = rng() % (rng() % 2 == 0 ? 5 : 400);
      for (char kind : {'d', 'f', 'p'}) {
        const std::string term = std::string(1, kind) + "term" + std::to_string(word);
        // Positions far apart now and then, to exercise long VInts.
        const uint32_t pos = position * (word % 7 == 0 ? 100000 : 1);
        if (kind == 'd') doc_writer.subscribe(doc, pos, bytes_of(term), ctx);
        if (kind == 'f') freq_writer.subscribe(doc, pos, bytes_of(term), ctx);
        if (kind == 'p') pos_writer.subscribe(doc, pos, bytes_of(term), ctx);
        model[term][doc].push_back(pos);
      }
      // Counts positions rather than subscribes: each writer gets one subscribe per position, so
      // each writer's token count must equal this.
      ++tokens;
    }
  }
  EXPECT_EQ(doc_writer.total_num_tokens(), tokens);
  EXPECT_EQ(pos_writer.total_num_tokens(), tokens);
  // The kind prefix keeps the three writers' keys apart, so the shared table holds exactly one
  // entry per model term.
  EXPECT_EQ(ctx.term_index.len(), model.size());
  for (const auto& [term, docs] : model) {
    SCOPED_TRACE(term);
    std::vector<Posting> expected;
    for (const auto& [d, positions] : docs) {
      // DocIdRecorder reports frequency 0 and no positions; the frequency recorder reports counts
      // but no positions.
      if (term[0] == 'd') expected.push_back({d, 0, {}});
      if (term[0] == 'f') expected.push_back({d, static_cast<uint32_t>(positions.size()), {}});
      if (term[0] == 'p') expected.push_back({d, static_cast<uint32_t>(positions.size()), positions});
    }
    if (term[0] == 'd') {
      ASSERT_EQ(replay<DocIdRecorder>(ctx, term), expected);
    } else if (term[0] == 'f') {
      ASSERT_EQ(replay<TermFrequencyRecorder>(ctx, term), expected);
    } else {
      ASSERT_EQ(replay<TfAndPositionRecorder>(ctx, term), expected);
    }
  }
}

TEST(PathToUnorderedIdTest, IdsByFirstSightOrderedByBytes) {
  PathToUnorderedId paths;
  EXPECT_EQ(paths.get_or_allocate_unordered_id("b"), 0u);
  EXPECT_EQ(paths.get_or_allocate_unordered_id("a\x01z"), 1u);
  EXPECT_EQ(paths.get_or_allocate_unordered_id("a"), 2u);
  EXPECT_EQ(paths.get_or_allocate_unordered_id("b"), 0u);
  EXPECT_EQ(paths.len(), 3u);
  EXPECT_EQ(paths.path(1), "a\x01z");
  // Byte order: "a" < "a\x01z" < "b".
  EXPECT_EQ(paths.unordered_id_to_ordered_id(), (std::vector<uint32_t>{2, 1, 0}));
}

}  // namespace
}  // namespace morvane::indexer
