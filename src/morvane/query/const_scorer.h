// ConstScorer: gives every document of a DocSet the same score.
//
// Owns the wrapped DocSet; stands where it stands (on its first document
// when fresh, END_DOC after the last). Moving, filling buffers, counting and
// the size hint are the DocSet's own. Single owner.
#pragma once

#include <memory>

#include "morvane/query/scorer.h"

namespace morvane::query {

class ConstScorer final : public Scorer {
 public:
  // Requires: doc_set is not null.
  ConstScorer(std::unique_ptr<DocSet> doc_set, float score);

  DocId advance() override { return doc_set_->advance(); }
  DocId seek(DocId target) override { return doc_set_->seek(target); }
  size_t fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer) override {
    return doc_set_->fill_buffer(buffer);
  }
  DocId doc() const override { return doc_set_->doc(); }
  uint32_t size_hint() const override { return doc_set_->size_hint(); }
  uint32_t count(const ReadOnlyBitSet& alive) override { return doc_set_->count(alive); }
  uint32_t count_including_deleted() override { return doc_set_->count_including_deleted(); }
  float score() override { return score_; }
  std::optional<MorvaneError> error() const override { return doc_set_->error(); }

 private:
  std::unique_ptr<DocSet> doc_set_;
  float score_;
};

}  // namespace morvane::query
