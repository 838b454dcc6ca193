// RangeDocSet: the documents of a segment whose fast-field column holds a
// value in an inclusive range, read from the column in growing windows.
//
// A window of documents is turned into a range of value positions
// (docid_range_to_rowids), the positions whose value lies in the range are
// selected with the column's batch filter (get_row_ids_for_value_range) and
// mapped back to documents (select_batch_in_place). Windows start at 128
// documents and double up to 100000, so full scans read large batches; a
// seek far ahead restarts them small, so intersections with selective
// clauses stay cheap. No postings are touched.
//
// Co-owns the column's bytes; stands on its first document when fresh.
// Single owner.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "morvane/columnar/column.h"
#include "morvane/common/row_id.h"
#include "morvane/common/value_range.h"
#include "morvane/query/doc_set.h"

namespace morvane::query {

inline constexpr uint32_t RANGE_DOC_SET_FIRST_HORIZON = 128;
inline constexpr uint32_t RANGE_DOC_SET_MAX_HORIZON = 100000;
// A seek this far past the previous one restarts the window at its first size.
inline constexpr uint32_t RANGE_DOC_SET_SEEK_RESET = 128;

template <class T>
class RangeDocSet final : public DocSet {
 public:
  // `num_docs`: the documents the column covers (the segment's max_doc).
  RangeDocSet(columnar::Column<T> column, ValueRange<T> value_range, uint32_t num_docs)
      : column_(std::move(column)), value_range_(value_range), num_docs_(num_docs) {
    buffer_.reserve(32);
    fetch();
    doc_ = cursor_ < buffer_.size() ? buffer_[cursor_] : END_DOC;
  }

  DocId advance() override {
    if (doc_ == END_DOC) return END_DOC;
    ++cursor_;
    if (cursor_ >= buffer_.size()) fetch();
    return doc_ = cursor_ < buffer_.size() ? buffer_[cursor_] : END_DOC;
  }

  DocId seek(DocId target) override {
    if (target <= doc_) return doc_;
    if (!last_seek_ || target - *last_seek_ >= RANGE_DOC_SET_SEEK_RESET) {
      horizon_ = RANGE_DOC_SET_FIRST_HORIZON;
    }
    last_seek_ = target;
    // Within the buffered documents first; past them, the next window
    // starts at the target.
    auto it = std::lower_bound(buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                               buffer_.end(), target);
    cursor_ = static_cast<size_t>(it - buffer_.begin());
    if (cursor_ >= buffer_.size()) {
      next_ = std::max(next_, target);
      fetch();
    }
    return doc_ = cursor_ < buffer_.size() ? buffer_[cursor_] : END_DOC;
  }

  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return std::min(column_.values().num_vals(), num_docs_); }

 private:
  // Refills the buffer from the next windows until it holds a document or
  // the column's documents are exhausted.
  void fetch() {
    while (cursor_ >= buffer_.size() && next_ < num_docs_) {
      const DocId last_doc = buffer_.empty() ? END_DOC : buffer_.back();
      const DocId start = next_;
      const DocId end = static_cast<DocId>(
          std::min<uint64_t>(uint64_t{start} + horizon_, num_docs_));
      buffer_.clear();
      cursor_ = 0;
      const RowIdRange rows = column_.index().docid_range_to_rowids(start, end);
      column_.values().get_row_ids_for_value_range(value_range_, rows, buffer_);
      column_.index().select_batch_in_place(start, buffer_);
      // A multivalued document straddling two windows is reported once.
      if (!buffer_.empty() && buffer_.front() == last_doc) cursor_ = 1;
      next_ = end;
      horizon_ = std::min(horizon_ * 2, RANGE_DOC_SET_MAX_HORIZON);
    }
  }

  columnar::Column<T> column_;
  ValueRange<T> value_range_;
  uint32_t num_docs_;
  // Documents of the current window (value positions before mapping).
  std::vector<RowId> buffer_;
  size_t cursor_ = 0;
  DocId next_ = 0;
  uint32_t horizon_ = RANGE_DOC_SET_FIRST_HORIZON;
  std::optional<DocId> last_seek_;
  DocId doc_ = END_DOC;
};

}  // namespace morvane::query
