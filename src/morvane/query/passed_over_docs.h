// PassedOverDocs: the documents a pruning pass of the phrase scorer passed
// over because they could not beat its threshold, kept as increasing ranges
// of document ids, so that a later pass under a lower threshold visits only
// them instead of walking the driving term's postings again. A run of
// passed-over documents of the driving term shares one range.
//
// Bounded: past MAX_RANGES ranges the record is abandoned and complete()
// answers false (the later pass then visits every document).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "morvane/common/doc_id.h"

namespace morvane::query {

class PassedOverDocs {
 public:
  // Inclusive.
  struct Range {
    DocId first;
    DocId last;
  };

  // 512 KiB of ranges.
  static constexpr size_t MAX_RANGES = size_t{1} << 16;

  // Records [first, last], which lies above every range recorded before.
  // It extends the previous range when no document was decided since.
  void add(DocId first, DocId last) {
    if (!complete_) return;
    if (extend_ && !ranges_.empty()) {
      ranges_.back().last = last;
      return;
    }
    if (ranges_.size() == MAX_RANGES) {
      abandon();
      return;
    }
    ranges_.push_back(Range{first, last});
    extend_ = true;
  }

  // A document of the driving term is being decided (sought in the other
  // terms, its positions compared): the next range starts anew.
  void break_run() { extend_ = false; }

  // Gives up the record: the pass could not tell every document it passed
  // over.
  void abandon() {
    complete_ = false;
    ranges_.clear();
    ranges_.shrink_to_fit();
  }

  bool complete() const { return complete_; }
  std::span<const Range> ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
  bool extend_ = false;
  bool complete_ = true;
};

}  // namespace morvane::query
