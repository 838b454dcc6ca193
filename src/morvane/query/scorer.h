// Scorer: a DocSet that also scores its current document.
//
// Scores are 32-bit floats and only meaningful before END_DOC. Boolean
// combination recognises term scorers by their concrete type (dynamic_cast),
// to prune unions of terms block by block. Single owner.
#pragma once

#include <memory>

#include "morvane/query/doc_set.h"

namespace morvane::query {

class Scorer : public DocSet {
 public:
  // The score of the current document.
  virtual float score() = 0;
};

using BoxedScorer = std::unique_ptr<Scorer>;

}  // namespace morvane::query
