// MultivaluedIndexBuilder: collects, while a column is written, the rows that
// have values and where each row's values start, for a multivalued column
// index. Single owner.
#pragma once

#include <cstdint>
#include <vector>

#include "morvane/column_index/serializable_column_index.h"

namespace morvane::column_index {

class MultivaluedIndexBuilder {
 public:
  // Moves to row `row`, which has no value yet. Requires: rows increasing.
  void record_row(RowId row);
  // Adds one value to the current row.
  void record_value();
  // Appends the final total and describes the index of `num_rows` rows. The
  // description views this builder, which must outlive it unchanged.
  SerializableMultivalueIndex finish(RowId num_rows);

  const std::vector<RowId>& doc_ids_with_values() const { return doc_ids_with_values_; }
  const std::vector<uint64_t>& start_offsets() const { return start_offsets_; }

 private:
  std::vector<RowId> doc_ids_with_values_;
  std::vector<uint64_t> start_offsets_;
  uint64_t total_num_vals_seen_ = 0;
  RowId current_row_ = 0;
  bool current_row_has_value_ = false;
};

}  // namespace morvane::column_index
