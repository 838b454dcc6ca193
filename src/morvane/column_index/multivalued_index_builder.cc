/*
 * Builds a multivalued index from calls made in row order. record_row moves to a row, and each
 * record_value counts one value. A row's first value also records the row and the running total as
 * its start offset, so rows with no values leave no entry. finish appends the final total.
 */
#include "morvane/column_index/multivalued_index_builder.h"

#include <memory>
#include <span>

#include "morvane/common/check.h"

namespace morvane::column_index {

void MultivaluedIndexBuilder::record_row(RowId row) {
  MORVANE_CHECK(row >= current_row_, "assertion failed: rows are recorded in increasing order");
  if (row != current_row_) current_row_has_value_ = false;
  current_row_ = row;
}

void MultivaluedIndexBuilder::record_value() {
  if (!current_row_has_value_) {
    current_row_has_value_ = true;
    doc_ids_with_values_.push_back(current_row_);
    start_offsets_.push_back(total_num_vals_seen_);
  }
  ++total_num_vals_seen_;
}

SerializableMultivalueIndex MultivaluedIndexBuilder::finish(RowId num_rows) {
  // Counts 2, 0, 1 give rows {0, 2} and offsets {0, 2, 3}; the result views the builder's vectors,
  // so the builder must outlive it.
  start_offsets_.push_back(total_num_vals_seen_);
  return SerializableMultivalueIndex{
      SerializableOptionalIndex{
          num_rows, std::make_shared<column_values::SpanIterable<RowId>>(
                        std::span<const RowId>(doc_ids_with_values_))},
      std::make_shared<column_values::SpanIterable<uint64_t>>(
          std::span<const uint64_t>(start_offsets_)),
  };
}

}  // namespace morvane::column_index
