// FastFieldReaders: the fast fields of one segment, read from its columnar
// file, looked up by field name or by JSON path ("field.a.b", where "\."
// keeps a dot inside a key).
//
// One per segment reader; immutable, callable from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/columnar/column.h"
#include "morvane/columnar/columnar_reader.h"
#include "morvane/columnar/dynamic_column.h"
#include "morvane/common/date_time.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/schema/ip_addr.h"
#include "morvane/schema/schema.h"

namespace morvane::fastfield {

using columnar::BytesColumn;
using columnar::Column;
using columnar::ColumnType;
using columnar::DynamicColumn;
using columnar::DynamicColumnHandle;
using columnar::StrColumn;

class FastFieldReaders {
 public:
  // Opens the columnar in `file`. Failures: its footer and dictionary errors.
  static Result<FastFieldReaders, MorvaneError> open(const FileSlice& file, Schema schema);

  const columnar::ColumnarReader& columnar() const { return columnar_; }

  // The column name of a field name or JSON path; none when no field
  // matches or a path follows a non-JSON field. Failures: the field is not
  // fast: InvalidArgument "Field \"<name>\" is not configured as fast field".
  Result<std::optional<std::string>, MorvaneError> resolve_column_name(std::string_view name) const;

  // Every column stored under `name`, in type-code order.
  Result<std::vector<DynamicColumnHandle>, MorvaneError> dynamic_column_handles(
      std::string_view name) const;
  // The column of `name` of type `type`, if stored.
  Result<std::optional<DynamicColumnHandle>, MorvaneError> dynamic_column_handle(
      std::string_view name, ColumnType type) const;

  // Typed columns; none when the segment has no such column.
  Result<std::optional<Column<uint64_t>>, MorvaneError> u64(std::string_view name) const;
  Result<std::optional<Column<int64_t>>, MorvaneError> i64(std::string_view name) const;
  Result<std::optional<Column<double>>, MorvaneError> f64(std::string_view name) const;
  Result<std::optional<Column<bool>>, MorvaneError> bool_column(std::string_view name) const;
  Result<std::optional<Column<DateTime>>, MorvaneError> date(std::string_view name) const;
  Result<std::optional<Column<u128>>, MorvaneError> ip_addr(std::string_view name) const;
  Result<std::optional<StrColumn>, MorvaneError> str(std::string_view name) const;
  Result<std::optional<BytesColumn>, MorvaneError> bytes(std::string_view name) const;

  // The first column of `name` whose type is in `types`, as u64 values:
  // numerical, bool and date-time columns as stored (order-preserving u64),
  // Bytes and Str as their ordinal column. Returns the column and its type.
  Result<std::optional<std::pair<Column<uint64_t>, ColumnType>>, MorvaneError>
  u64_lenient_for_type(std::span<const ColumnType> types, std::string_view name) const;

 private:
  FastFieldReaders(columnar::ColumnarReader columnar, Schema schema)
      : columnar_(std::move(columnar)), schema_(std::move(schema)) {}

  template <class C>
  Result<std::optional<C>, MorvaneError> typed(std::string_view name, ColumnType type) const;

  columnar::ColumnarReader columnar_;
  Schema schema_;
};

}  // namespace morvane::fastfield
