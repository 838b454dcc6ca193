// Scorer: a DocSet that also scores its current document.
//
// Scores are 32-bit floats and only meaningful before END_DOC. Single owner.
#pragma once

#include <memory>

#include "morvane/query/doc_set.h"

namespace morvane::query {

class TermScorer;

class Scorer : public DocSet {
 public:
  // The score of the current document.
  virtual float score() = 0;

  // The concrete term scorer behind this cursor, or nullptr. Lets boolean
  // combination recognise unions of terms and prune them block by block.
  virtual TermScorer* as_term_scorer() { return nullptr; }
};

using BoxedScorer = std::unique_ptr<Scorer>;

}  // namespace morvane::query
