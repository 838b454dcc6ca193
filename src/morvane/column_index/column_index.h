// ColumnIndex: the mapping between the rows of a segment and the positions of
// a column's values, one variant per cardinality:
//   Empty        no value in this segment (a column a segment lacks)
//   Full         row k has exactly the value at position k
//   Optional     the value of the k-th present row is at position k
//   Multivalued  the values of a row are a run of positions
// Immutable and cheap to copy (shared bytes); callable from any thread.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "morvane/column_index/cardinality.h"
#include "morvane/column_index/multivalued_index.h"
#include "morvane/column_index/optional_index.h"

namespace morvane::column_index {

class ColumnIndex {
 public:
  struct Empty {
    RowId num_rows = 0;
  };
  struct Full {};

  static ColumnIndex empty(RowId num_rows) { return ColumnIndex(Empty{num_rows}); }
  static ColumnIndex full() { return ColumnIndex(Full{}); }
  static ColumnIndex optional(OptionalIndex index) { return ColumnIndex(std::move(index)); }
  static ColumnIndex multivalued(MultivaluedIndex index) { return ColumnIndex(std::move(index)); }

  bool is_empty() const { return std::holds_alternative<Empty>(index_); }
  bool is_full() const { return std::holds_alternative<Full>(index_); }
  bool is_optional() const { return std::holds_alternative<OptionalIndex>(index_); }
  bool is_multivalued() const { return std::holds_alternative<MultivaluedIndex>(index_); }

  // Requires: the matching variant.
  RowId empty_num_rows() const { return std::get<Empty>(index_).num_rows; }
  const OptionalIndex& as_optional() const { return std::get<OptionalIndex>(index_); }
  const MultivaluedIndex& as_multivalued() const { return std::get<MultivaluedIndex>(index_); }

  // Empty columns count as Optional.
  Cardinality get_cardinality() const;

  bool has_value(RowId row) const;
  // The positions of the row's values; [0, 0) for a row without values.
  RowIdRange value_row_ids(RowId row) const;
  // The positions of the values of the rows in [first_row, end_row).
  RowIdRange docid_range_to_rowids(RowId first_row, RowId end_row) const;
  // Turns an ascending list of value positions, all owned by rows at or after
  // first_row, into the ascending list of distinct rows that own them, in
  // place (the list may shrink).
  void select_batch_in_place(RowId first_row, std::vector<RowId>& positions) const;

 private:
  using Variant = std::variant<Empty, Full, OptionalIndex, MultivaluedIndex>;
  explicit ColumnIndex(Variant index) : index_(std::move(index)) {}

  Variant index_;
};

}  // namespace morvane::column_index
