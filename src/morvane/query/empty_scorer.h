// EmptyScorer: a scorer that matches nothing.
//
// It stands on END_DOC from the start, its size hint is 0 and its score 0.0.
// Used wherever a combination of clauses can match no document of a segment.
#pragma once

#include "morvane/query/scorer.h"

namespace morvane::query {

class EmptyScorer final : public Scorer {
 public:
  DocId advance() override { return END_DOC; }
  DocId seek(DocId /*target*/) override { return END_DOC; }
  size_t fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN> /*buffer*/) override { return 0; }
  DocId doc() const override { return END_DOC; }
  uint32_t size_hint() const override { return 0; }
  uint32_t count(const ReadOnlyBitSet& /*alive*/) override { return 0; }
  uint32_t count_including_deleted() override { return 0; }
  float score() override { return 0.0f; }
  std::optional<MorvaneError> error() const override { return error_; }

  // Set when the cursors this scorer stands in for were cut short by damage.
  std::optional<MorvaneError> error_;
};

// A boxed EmptyScorer; `error` is the damage that emptied it, if any.
BoxedScorer make_empty_scorer(std::optional<MorvaneError> error = std::nullopt);

}  // namespace morvane::query
