/*
 * Brings every cursor to the first document they all match: the largest current document starts as
 * candidate, and any seek that overshoots restarts the pass.
 */
#include "morvane/query/intersection.h"

namespace morvane::query {

DocId align_scorers(std::vector<BoxedScorer>& scorers) {
  DocId candidate = 0;
  for (const auto& s : scorers) candidate = std::max(candidate, s->doc());
  for (;;) {
    bool agreed = true;
    for (auto& s : scorers) {
      const DocId d = s->seek(candidate);
      if (d > candidate) {
        candidate = d;
        agreed = false;
        break;
      }
    }
    if (agreed) return candidate;
  }
}

}  // namespace morvane::query
