// DynamicColumn: an opened column of any ColumnType, one alternative per type
// in type-code order.
#pragma once

#include <variant>

#include "morvane/columnar/column.h"
#include "morvane/columnar/column_type.h"
#include "morvane/common/date_time.h"
#include "morvane/common/uint128.h"

namespace morvane::columnar {

class DynamicColumn {
 public:
  using Variant = std::variant<Column<int64_t>, Column<uint64_t>, Column<double>, BytesColumn,
                               StrColumn, Column<bool>, Column<u128>, Column<DateTime>>;

  explicit DynamicColumn(Variant column) : column_(std::move(column)) {}

  ColumnType column_type() const { return static_cast<ColumnType>(column_.index()); }
  const Variant& get() const { return column_; }

  // The alternative of type C, or null.
  template <class C>
  const C* get_if() const {
    return std::get_if<C>(&column_);
  }

  // The column index, whatever the type (the ordinal column's for Bytes and
  // Str).
  const ColumnIndex& column_index() const;

 private:
  Variant column_;
};

}  // namespace morvane::columnar
