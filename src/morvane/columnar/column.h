// Column<T>: an opened column of values of type T: its column index (which
// rows have which value positions) and its value list.
//
// BytesColumn and StrColumn: dictionary columns, an ordinal column plus the
// sorted dictionary of the distinct values (ordinal = rank in byte order).
// Immutable; copies share the file bytes; callable from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morvane/column_index/column_index.h"
#include "morvane/column_values/column_values.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/sstable/dictionary.h"

namespace morvane::columnar {

using column_index::Cardinality;
using column_index::ColumnIndex;

template <class T>
class Column {
 public:
  Column(ColumnIndex index, std::shared_ptr<const column_values::ColumnValues<T>> values)
      : index_(std::move(index)), values_(std::move(values)) {}

  const ColumnIndex& index() const { return index_; }
  const column_values::ColumnValues<T>& values() const { return *values_; }
  const std::shared_ptr<const column_values::ColumnValues<T>>& values_ptr() const {
    return values_;
  }
  Cardinality get_cardinality() const { return index_.get_cardinality(); }
  T min_value() const { return values_->min_value(); }
  T max_value() const { return values_->max_value(); }

  // The first value of `row`, if any.
  std::optional<T> first(uint32_t row) const {
    const RowIdRange range = index_.value_row_ids(row);
    if (range.start >= range.end || range.start >= values_->num_vals()) return std::nullopt;
    return values_->get_val(range.start);
  }
  // Appends every value of `row` to `out`. Positions a damaged index claims
  // beyond the value list are skipped.
  void values_for_doc(uint32_t row, std::vector<T>& out) const {
    const RowIdRange range = index_.value_row_ids(row);
    const uint32_t end = std::min(range.end, values_->num_vals());
    for (uint32_t pos = range.start; pos < end; ++pos) out.push_back(values_->get_val(pos));
  }

 private:
  ColumnIndex index_;
  std::shared_ptr<const column_values::ColumnValues<T>> values_;
};

class BytesColumn {
 public:
  BytesColumn(sstable::Dictionary<sstable::VoidSSTable> dictionary, Column<uint64_t> term_ords)
      : dictionary_(std::move(dictionary)), term_ord_column_(std::move(term_ords)) {}

  const sstable::Dictionary<sstable::VoidSSTable>& dictionary() const { return dictionary_; }
  const Column<uint64_t>& ords() const { return term_ord_column_; }
  uint64_t num_terms() const { return dictionary_.num_terms(); }

  // Replaces `out` with the value of ordinal `ord`; false when there is no
  // such ordinal. Failures: a damaged dictionary.
  Result<bool, IoError> ord_to_bytes(uint64_t ord, std::vector<uint8_t>& out) const {
    return dictionary_.ord_to_term(ord, out);
  }
  // Appends the ordinals of `row`'s values.
  void term_ords(uint32_t row, std::vector<uint64_t>& out) const {
    term_ord_column_.values_for_doc(row, out);
  }

 private:
  sstable::Dictionary<sstable::VoidSSTable> dictionary_;
  Column<uint64_t> term_ord_column_;
};

class StrColumn {
 public:
  explicit StrColumn(BytesColumn bytes) : bytes_(std::move(bytes)) {}

  const BytesColumn& bytes_column() const { return bytes_; }
  const sstable::Dictionary<sstable::VoidSSTable>& dictionary() const {
    return bytes_.dictionary();
  }
  const Column<uint64_t>& ords() const { return bytes_.ords(); }
  uint64_t num_terms() const { return bytes_.num_terms(); }

  // As BytesColumn::ord_to_bytes, as text.
  Result<bool, IoError> ord_to_str(uint64_t ord, std::string& out) const {
    std::vector<uint8_t> bytes;
    MORVANE_ASSIGN_OR_RETURN(const bool found, bytes_.ord_to_bytes(ord, bytes));
    if (found) out.assign(bytes.begin(), bytes.end());
    return found;
  }
  void term_ords(uint32_t row, std::vector<uint64_t>& out) const { bytes_.term_ords(row, out); }

 private:
  BytesColumn bytes_;
};

}  // namespace morvane::columnar
