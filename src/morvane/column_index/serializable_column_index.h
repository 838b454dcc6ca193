// Descriptions of a column index to be written: what serialize_column_index
// consumes. The row and offset sources are read once per pass and must yield
// the same values on every pass.
#pragma once

#include <cstdint>
#include <memory>

#include "morvane/column_index/block_layout.h"
#include "morvane/column_index/cardinality.h"
#include "morvane/column_values/iterable.h"
#include "morvane/common/check.h"

namespace morvane::column_index {

using RowIdIterable = column_values::Iterable<RowId>;
using U64Iterable = column_values::Iterable<uint64_t>;

// The present rows (strictly increasing, below num_rows) of num_rows rows.
struct SerializableOptionalIndex {
  RowId num_rows = 0;
  std::shared_ptr<const RowIdIterable> non_null_row_ids;
};

// The rows with at least one value, and the start offsets of their values:
// 0, then a running total, one entry per row with values plus the total.
struct SerializableMultivalueIndex {
  SerializableOptionalIndex doc_ids_with_values;
  std::shared_ptr<const U64Iterable> start_offsets;
};

class SerializableColumnIndex {
 public:
  static SerializableColumnIndex full() { return SerializableColumnIndex(); }
  static SerializableColumnIndex optional(SerializableOptionalIndex index) {
    SerializableColumnIndex result;
    result.cardinality_ = Cardinality::Optional;
    result.multivalued_.doc_ids_with_values = std::move(index);
    return result;
  }
  static SerializableColumnIndex multivalued(SerializableMultivalueIndex index) {
    SerializableColumnIndex result;
    result.cardinality_ = Cardinality::Multivalued;
    result.multivalued_ = std::move(index);
    return result;
  }

  Cardinality get_cardinality() const { return cardinality_; }
  // Requires: cardinality Optional.
  const SerializableOptionalIndex& as_optional() const {
    MORVANE_CHECK(cardinality_ == Cardinality::Optional, "assertion failed: optional index");
    return multivalued_.doc_ids_with_values;
  }
  // Requires: cardinality Multivalued.
  const SerializableMultivalueIndex& as_multivalued() const {
    MORVANE_CHECK(cardinality_ == Cardinality::Multivalued, "assertion failed: multivalued index");
    return multivalued_;
  }

 private:
  SerializableColumnIndex() = default;

  Cardinality cardinality_ = Cardinality::Full;
  // Optional indexes use only the rows.
  SerializableMultivalueIndex multivalued_;
};

}  // namespace morvane::column_index
