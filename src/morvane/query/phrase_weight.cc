#include "morvane/query/phrase_weight.h"

#include <algorithm>
#include <string>

#include "morvane/common/check.h"
#include "morvane/fieldnorm/fieldnorm_table.h"
#include "morvane/query/empty_scorer.h"
#include "morvane/query/passed_over_docs.h"
#include "morvane/query/scorer_loops.h"

namespace morvane::query {

namespace {

// The guessed threshold of a top-k search's first pass: the score of one
// phrase occurrence in a document this long.
constexpr uint32_t GUESS_FIELD_LENGTH = 16;

}  // namespace

PhraseWeight::PhraseWeight(std::vector<std::pair<uint32_t, Term>> phrase_terms,
                           std::optional<scoring::Bm25Weight> similarity, uint32_t slop)
    : phrase_terms_(std::move(phrase_terms)), similarity_(std::move(similarity)), slop_(slop) {
  MORVANE_CHECK(phrase_terms_.size() >= 2, "assertion failed: a phrase weight needs two terms");
}

Result<std::unique_ptr<PhraseScorer>, MorvaneError> PhraseWeight::phrase_scorer(
    const SegmentReader& reader, float boost) const {
  const Field field = phrase_terms_[0].second.field();
  std::optional<scoring::Bm25Weight> similarity;
  if (similarity_) similarity = similarity_->boost_by(boost);
  std::optional<fieldnorm::FieldNormReader> norms;
  if (similarity) {
    MORVANE_ASSIGN_OR_RETURN(norms, reader.fieldnorm_reader_if_any(field));
  }
  if (!norms) {
    norms = fieldnorm::FieldNormReader::constant(reader.max_doc(), fieldnorm::encode_fieldnorm(1));
  }
  uint32_t max_offset = 0;
  for (const auto& [offset, term] : phrase_terms_) max_offset = std::max(max_offset, offset);
  std::vector<PostingsWithOffset> terms;
  terms.reserve(phrase_terms_.size());
  for (const auto& [offset, term] : phrase_terms_) {
    MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted,
                             reader.inverted_index(term.field()));
    MORVANE_ASSIGN_OR_RETURN(
        std::optional<postings::SegmentPostings> postings,
        inverted->read_postings(term, IndexRecordOption::WithFreqsAndPositions));
    if (!postings) return std::unique_ptr<PhraseScorer>();
    terms.push_back(PostingsWithOffset{std::move(*postings), max_offset - offset});
  }
  return std::make_unique<PhraseScorer>(std::move(terms), std::move(similarity), std::move(*norms),
                                        slop_);
}

Result<std::unique_ptr<TermScorer>, MorvaneError> PhraseWeight::block_bound_scorer(
    const SegmentReader& reader) const {
  // With a positive slop and three terms or more a carrying step may count
  // more occurrences than some term has; then no single term bounds it.
  if (!similarity_ || (slop_ > 0 && phrase_terms_.size() > 2)) return std::unique_ptr<TermScorer>();
  const Field field = phrase_terms_[0].second.field();
  MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted,
                           reader.inverted_index(field));
  // The rarest term: its blocks are the fewest and the most selective.
  const Term* rarest = nullptr;
  uint32_t rarest_freq = 0;
  for (const auto& [offset, term] : phrase_terms_) {
    MORVANE_ASSIGN_OR_RETURN(const uint32_t doc_freq, inverted->doc_freq(term));
    if (rarest == nullptr || doc_freq < rarest_freq) {
      rarest = &term;
      rarest_freq = doc_freq;
    }
  }
  MORVANE_ASSIGN_OR_RETURN(std::optional<fieldnorm::FieldNormReader> norms,
                           reader.fieldnorm_reader_if_any(field));
  if (!norms) return std::unique_ptr<TermScorer>();
  // The average the postings serializer chose the block maxima with, as
  // the term weight computes it.
  std::optional<float> segment_average;
  if (norms->num_docs() > 0) {
    segment_average =
        static_cast<float>(inverted->total_num_tokens()) / static_cast<float>(norms->num_docs());
  }
  MORVANE_ASSIGN_OR_RETURN(std::optional<postings::SegmentPostings> postings,
                           inverted->read_postings(*rarest, IndexRecordOption::WithFreqs));
  if (!postings) return std::unique_ptr<TermScorer>();
  return std::make_unique<TermScorer>(std::move(*postings), std::move(*norms), *similarity_,
                                      segment_average);
}

Result<BoxedScorer, MorvaneError> PhraseWeight::scorer(const SegmentReader& reader,
                                                       float boost) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> scorer, phrase_scorer(reader, boost));
  if (!scorer) return make_empty_scorer();
  return BoxedScorer(std::move(scorer));
}

Result<scoring::Explanation, MorvaneError> PhraseWeight::explain(const SegmentReader& reader,
                                                                 DocId doc) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> scorer, phrase_scorer(reader, 1.0f));
  if (!scorer) return Err(does_not_match(doc));
  if (scorer->doc() > doc || scorer->seek(doc) != doc) {
    if (std::optional<MorvaneError> error = scorer->error()) return Err(std::move(*error));
    return Err(does_not_match(doc));
  }
  scoring::Explanation explanation("Phrase Scorer", scorer->score());
  if (similarity_) {
    explanation.add_detail(similarity_->explain(scorer->fieldnorm_id(), scorer->phrase_count()));
  }
  return explanation;
}

namespace {

Result<void, MorvaneError> check(const DocSet& docs) {
  if (std::optional<MorvaneError> error = docs.error()) return Err(std::move(*error));
  return Ok();
}

}  // namespace

Result<uint32_t, MorvaneError> PhraseWeight::count(const SegmentReader& reader) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> scorer, phrase_scorer(reader, 1.0f));
  if (!scorer) return uint32_t{0};
  const uint32_t n = reader.alive_bitset() ? scorer->count(reader.alive_bitset()->bitset())
                                           : scorer->count_including_deleted();
  MORVANE_TRY(check(*scorer));
  return n;
}

Result<void, MorvaneError> PhraseWeight::for_each(const SegmentReader& reader,
                                                  FunctionRef<void(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> scorer, phrase_scorer(reader, 1.0f));
  if (!scorer) return Ok();
  for_each_scored_doc(*scorer, callback);
  return check(*scorer);
}

Result<void, MorvaneError> PhraseWeight::for_each_no_score(
    const SegmentReader& reader, FunctionRef<void(std::span<const DocId>)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> scorer, phrase_scorer(reader, 1.0f));
  if (!scorer) return Ok();
  return for_each_no_score_scorer(*scorer, callback);
}

Result<void, MorvaneError> PhraseWeight::pruning_pass(
    PhraseScorer& scorer, const SegmentReader& reader, float threshold,
    FunctionRef<float(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> bound, block_bound_scorer(reader));
  scorer.for_each_pruning(threshold, callback, bound.get());
  if (bound) MORVANE_TRY(check(*bound));
  return check(scorer);
}

// A top-k search of a frequent phrase spends most of its time before the
// collector is full: with no threshold yet, every document of the rarest
// term is sought in the other terms and its positions are read, though few
// hold the phrase. So a first pass prunes with a guessed threshold, the
// score of one occurrence in a document of GUESS_FIELD_LENGTH tokens: the
// documents above it are few, and they score best. When the collector's own
// threshold has reached the guess after that pass, no document at or below
// the guess could have entered it, and the search is complete. Otherwise a
// second pass, with the collector's threshold, delivers the documents at or
// below the guess, which the first pass left out: it visits only the
// documents the first pass passed over, when the first pass could record
// them.
Result<void, MorvaneError> PhraseWeight::for_each_pruning(
    float threshold, const SegmentReader& reader, FunctionRef<float(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> scorer, phrase_scorer(reader, 1.0f));
  if (!scorer) return Ok();
  if (!scorer->similarity()) {
    for_each_pruning_doc(*scorer, threshold, callback);
    return check(*scorer);
  }
  const float guess =
      scorer->similarity()->score(fieldnorm::encode_fieldnorm(GUESS_FIELD_LENGTH), 1);
  if (!(guess > threshold)) {
    return pruning_pass(*scorer, reader, threshold, callback);
  }
  float current = threshold;
  PassedOverDocs passed_over;
  scorer->record_passed_over(&passed_over);
  MORVANE_TRY(pruning_pass(*scorer, reader, guess, [&](DocId doc, float score) {
    current = callback(doc, score);
    return std::max(current, guess);
  }));
  if (current >= guess) return Ok();
  MORVANE_ASSIGN_OR_RETURN(scorer, phrase_scorer(reader, 1.0f));
  if (!scorer) return Ok();
  if (passed_over.complete()) scorer->visit_only(&passed_over);
  return pruning_pass(*scorer, reader, current, [&](DocId doc, float score) {
    if (score > guess) return current;  // delivered by the first pass
    current = callback(doc, score);
    return current;
  });
}

}  // namespace morvane::query
