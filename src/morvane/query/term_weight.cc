#include "morvane/query/term_weight.h"

#include <algorithm>
#include <array>
#include <string>

#include "morvane/fieldnorm/fieldnorm_table.h"

namespace morvane::query {

Result<std::unique_ptr<TermScorer>, MorvaneError> TermWeight::term_scorer(
    const SegmentReader& reader, float boost) const {
  const Field field = term_.field();
  MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted,
                           reader.inverted_index(field));
  std::optional<fieldnorm::FieldNormReader> norms;
  if (scoring_enabled_) {
    MORVANE_ASSIGN_OR_RETURN(norms, reader.fieldnorm_reader_if_any(field));
  }
  // The average the postings serializer chose the block maxima with: the
  // field's tokens over its number of norms, in single precision.
  std::optional<float> segment_average;
  if (norms && norms->num_docs() > 0) {
    segment_average =
        static_cast<float>(inverted->total_num_tokens()) / static_cast<float>(norms->num_docs());
  }
  if (!norms) {
    norms = fieldnorm::FieldNormReader::constant(reader.max_doc(), fieldnorm::encode_fieldnorm(1));
  }
  MORVANE_ASSIGN_OR_RETURN(std::optional<postings::SegmentPostings> postings,
                           inverted->read_postings(term_, index_record_option_));
  return std::make_unique<TermScorer>(
      postings ? std::move(*postings) : postings::SegmentPostings::empty(), std::move(*norms),
      similarity_weight_.boost_by(boost), segment_average);
}

Result<BoxedScorer, MorvaneError> TermWeight::scorer(const SegmentReader& reader,
                                                     float boost) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> scorer, term_scorer(reader, boost));
  return BoxedScorer(std::move(scorer));
}

Result<scoring::Explanation, MorvaneError> TermWeight::explain(const SegmentReader& reader,
                                                               DocId doc) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> scorer, term_scorer(reader, 1.0f));
  if (scorer->doc() > doc || scorer->seek(doc) != doc) {
    if (std::optional<MorvaneError> error = scorer->error()) return Err(std::move(*error));
    return Err(does_not_match(doc));
  }
  scoring::Explanation explanation = scorer->explain();
  explanation.add_context("Term=" + term_.debug_string());
  return explanation;
}

Result<uint32_t, MorvaneError> TermWeight::count(const SegmentReader& reader) const {
  if (reader.alive_bitset()) return Weight::count(reader);
  MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted,
                           reader.inverted_index(term_.field()));
  return inverted->doc_freq(term_);
}

Result<void, MorvaneError> TermWeight::for_each(const SegmentReader& reader,
                                                FunctionRef<void(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> scorer, term_scorer(reader, 1.0f));
  return for_each_scorer(*scorer, callback);
}

Result<void, MorvaneError> TermWeight::for_each_no_score(
    const SegmentReader& reader, FunctionRef<void(std::span<const DocId>)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> scorer, term_scorer(reader, 1.0f));
  return for_each_no_score_scorer(*scorer, callback);
}

Result<void, MorvaneError> TermWeight::for_each_pruning(
    float threshold, const SegmentReader& reader, FunctionRef<float(DocId, float)> callback) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> scorer, term_scorer(reader, 1.0f));
  return block_max_pruning(threshold, *scorer, callback);
}

Result<void, MorvaneError> block_max_pruning(float threshold, TermScorer& scorer,
                                             FunctionRef<float(DocId, float)> callback,
                                             PruningStats* stats) {
  const postings::BlockSegmentPostings& block = scorer.postings().block_cursor();
  const postings::SkipReader& skip = block.skip_reader();
  const scoring::Bm25Weight& weight = scorer.similarity_weight();
  const fieldnorm::FieldNormReader& norms = scorer.fieldnorm_reader();
  std::array<float, block_codec::COMPRESSION_BLOCK_SIZE> scores;
  DocId doc = scorer.doc();
  while (doc != END_DOC) {
    // Pass over the blocks that cannot beat the threshold: only scores
    // strictly above it are collected, so a block whose bound equals it has
    // nothing to give either. A NaN bound never compares, so such a block is
    // scored.
    while (scorer.block_max_score() <= threshold) {
      const DocId last = scorer.last_doc_in_block();
      if (last == END_DOC) {
        doc = END_DOC;
        break;
      }
      if (last > END_DOC) {
        // Only damaged skip data names such a document; last + 1 could wrap.
        return Err(MorvaneError(DataCorruption::comment_only(
            "Postings block ends beyond the largest document id: " + std::to_string(last))));
      }
      if (stats) ++stats->blocks_skipped;
      scorer.shallow_seek(last + 1);
    }
    if (doc == END_DOC) break;
    // The first candidate of the block the skip data stands on (the
    // current document when no block was passed over); this decodes it.
    const DocId block_start = skip.is_first_block() ? 0 : skip.last_doc_in_previous_block() + 1;
    doc = scorer.seek(std::max(doc, block_start));
    if (doc == END_DOC) break;
    const DocId last = scorer.last_doc_in_block();
    // The rest of the block, scored in one pass, then handed over in doc
    // order with the threshold as it evolves: the same calls as scoring
    // document by document.
    const size_t begin = scorer.postings().index_in_block();
    size_t end = begin;
    while (end < block.block_len() && block.doc(end) <= last) ++end;
    if (end == begin || end < block.block_len()) {
      // A healthy block never holds a document beyond its last one; with
      // damaged skip data this loop would otherwise stand still.
      if (std::optional<MorvaneError> error = scorer.error()) return Err(std::move(*error));
      const DocId beyond = block.doc(end);
      return Err(MorvaneError(
          DataCorruption::comment_only("Postings block holds document " + std::to_string(beyond) +
                                       " beyond its last document " + std::to_string(last))));
    }
    for (size_t i = begin; i < end; ++i) {
      scores[i] = weight.score(norms.fieldnorm_id(block.doc(i)), block.freq(i));
    }
    for (size_t i = begin; i < end; ++i) {
      if (scores[i] > threshold) threshold = callback(block.doc(i), scores[i]);
    }
    if (last == END_DOC) break;
    if (last > END_DOC) {
      return Err(MorvaneError(DataCorruption::comment_only(
          "Postings block ends beyond the largest document id: " + std::to_string(last))));
    }
    // On to the next block through the skip data: it is decoded only if its
    // bound lets it in.
    doc = last;
    scorer.shallow_seek(last + 1);
  }
  if (std::optional<MorvaneError> error = scorer.error()) return Err(std::move(*error));
  return Ok();
}

}  // namespace morvane::query
