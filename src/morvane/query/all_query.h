// AllQuery: every document of every segment, each scored with the boost
// (1.0 by default). AllScorer walks the doc ids 0 .. max_doc; deleted
// documents are filtered by the collectors like any other match.
//
// Immutable; shared freely between threads.
#pragma once

#include <memory>
#include <string>

#include "morvane/query/query.h"

namespace morvane::query {

class AllQuery final : public Query {
 public:
  Result<std::unique_ptr<Weight>, MorvaneError> weight(const EnableScoring& mode) const override;
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<AllQuery>(); }
  std::string debug_string() const override { return "AllQuery"; }
};

class AllScorer final : public Scorer {
 public:
  AllScorer(uint32_t max_doc, float score)
      : doc_(max_doc == 0 ? END_DOC : 0), max_doc_(max_doc), score_(score) {}

  DocId advance() override {
    if (doc_ == END_DOC || doc_ + 1 >= max_doc_) return doc_ = END_DOC;
    return ++doc_;
  }
  DocId seek(DocId target) override {
    if (target <= doc_) return doc_;
    return doc_ = target >= max_doc_ ? END_DOC : target;
  }
  size_t fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return max_doc_; }
  float score() override { return score_; }

 private:
  DocId doc_;
  uint32_t max_doc_;
  float score_;
};

}  // namespace morvane::query
