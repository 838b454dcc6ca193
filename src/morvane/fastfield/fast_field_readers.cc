/*
 * Looks up a segment's fast-field columns by field name or JSON path. A name is first resolved
 * through the schema to a column name: the field name alone, or the field name, the segment
 * separator and the encoded path. The columnar reader then lists every column stored under that
 * name, one per stored type. The typed accessors take the handle of the requested type and open
 * it. The lenient accessor walks the handles in their listed order and takes the first one whose
 * type is accepted and that opens as u64. The object holds only the columnar reader and the
 * schema, both fixed at open.
 */
#include "morvane/fastfield/fast_field_readers.h"

#include <algorithm>

#include "morvane/common/debug_text.h"
#include "morvane/schema/json_path_writer.h"

namespace morvane::fastfield {

Result<FastFieldReaders, MorvaneError> FastFieldReaders::open(const FileSlice& file,
                                                              Schema schema) {
  // Errors from opening the columnar propagate unchanged; the schema is moved in and later used
  // only for name resolution.
  MORVANE_ASSIGN_OR_RETURN(columnar::ColumnarReader columnar, columnar::ColumnarReader::open(file));
  return FastFieldReaders(std::move(columnar), std::move(schema));
}

Result<std::optional<std::string>, MorvaneError> FastFieldReaders::resolve_column_name(
    std::string_view name) const {
  // find_field splits the name into a field and the rest of the path. When no field matches, the
  // result is an empty optional, not an error.
  const auto found = schema_.find_field(name);
  if (!found) return std::optional<std::string>();
  const auto [field, path] = *found;
  const FieldEntry& entry = schema_.get_field_entry(field);
  // The fast check comes before any path handling, so a non-fast field fails even when a path
  // follows it. For example, "slow" gives InvalidArgument.
  if (!entry.is_fast()) {
    return Err(MorvaneError(MorvaneError::InvalidArgument{
        "Field " + debug_quote(entry.name()) + " is not configured as fast field"}));
  }
  // No path: the column name is the field name, so "u" resolves to "u".
  if (path.empty()) return std::optional<std::string>(entry.name());
  const JsonObjectOptions* json = entry.field_type().json_object_options();
  // A path under a non-JSON field, such as "u.path", resolves to no column rather than an error.
  if (json == nullptr) return std::optional<std::string>();
  std::string column_name = entry.name();
  // The separator and the path encoding must match what the writer builds for JSON leaves, or
  // lookups miss. With expand-dots enabled, an escaped dot still splits: "dotted.a\.b" becomes
  // dotted, sep, a, sep, b.
  column_name.push_back(JSON_PATH_SEGMENT_SEP);
  column_name += encode_json_path(path, json->is_expand_dots_enabled());
  return std::optional<std::string>(std::move(column_name));
}

Result<std::vector<DynamicColumnHandle>, MorvaneError> FastFieldReaders::dynamic_column_handles(
    std::string_view name) const {
  // An unresolvable name yields an empty list. Resolution errors, such as a non-fast field,
  // propagate.
  MORVANE_ASSIGN_OR_RETURN(const std::optional<std::string> column_name, resolve_column_name(name));
  if (!column_name) return std::vector<DynamicColumnHandle>();
  MORVANE_ASSIGN_OR_RETURN(std::vector<DynamicColumnHandle> handles,
                           columnar_.read_columns(*column_name));
  return handles;
}

Result<std::optional<DynamicColumnHandle>, MorvaneError> FastFieldReaders::dynamic_column_handle(
    std::string_view name, ColumnType type) const {
  MORVANE_ASSIGN_OR_RETURN(std::vector<DynamicColumnHandle> handles, dynamic_column_handles(name));
  for (DynamicColumnHandle& handle : handles) {
    // The handle list is local, so the first handle of the matching type is moved out. The header
    // states that there is at most one handle per type.
    if (handle.column_type() == type) return std::optional<DynamicColumnHandle>(std::move(handle));
  }
  return std::optional<DynamicColumnHandle>();
}

// Shared body of the typed accessors. No handle of `type` gives none. An error opening the handle
// propagates. A column that is not the C alternative also gives none.
template <class C>
Result<std::optional<C>, MorvaneError> FastFieldReaders::typed(std::string_view name,
                                                               ColumnType type) const {
  MORVANE_ASSIGN_OR_RETURN(const std::optional<DynamicColumnHandle> handle,
                           dynamic_column_handle(name, type));
  if (!handle) return std::optional<C>();
  MORVANE_ASSIGN_OR_RETURN(const DynamicColumn column, handle->open());
  const C* typed_column = column.get_if<C>();
  if (typed_column == nullptr) return std::optional<C>();
  // The typed column is copied out because `column` is local to this call.
  return std::optional<C>(*typed_column);
}

Result<std::optional<Column<uint64_t>>, MorvaneError> FastFieldReaders::u64(
    std::string_view name) const {
  return typed<Column<uint64_t>>(name, ColumnType::U64);
}
Result<std::optional<Column<int64_t>>, MorvaneError> FastFieldReaders::i64(
    std::string_view name) const {
  return typed<Column<int64_t>>(name, ColumnType::I64);
}
Result<std::optional<Column<double>>, MorvaneError> FastFieldReaders::f64(
    std::string_view name) const {
  return typed<Column<double>>(name, ColumnType::F64);
}
Result<std::optional<Column<bool>>, MorvaneError> FastFieldReaders::bool_column(
    std::string_view name) const {
  return typed<Column<bool>>(name, ColumnType::Bool);
}
Result<std::optional<Column<DateTime>>, MorvaneError> FastFieldReaders::date(
    std::string_view name) const {
  return typed<Column<DateTime>>(name, ColumnType::DateTime);
}
Result<std::optional<Column<u128>>, MorvaneError> FastFieldReaders::ip_addr(
    std::string_view name) const {
  return typed<Column<u128>>(name, ColumnType::IpAddr);
}
Result<std::optional<StrColumn>, MorvaneError> FastFieldReaders::str(std::string_view name) const {
  return typed<StrColumn>(name, ColumnType::Str);
}
Result<std::optional<BytesColumn>, MorvaneError> FastFieldReaders::bytes(
    std::string_view name) const {
  return typed<BytesColumn>(name, ColumnType::Bytes);
}

// The first handle in handle order wins, not the first type in `types`. For example, with handles
// I64, Str and types {Str, U64}, I64 is skipped and Str is taken.
Result<std::optional<std::pair<Column<uint64_t>, ColumnType>>, MorvaneError>
FastFieldReaders::u64_lenient_for_type(std::span<const ColumnType> types,
                                       std::string_view name) const {
  using Found = std::optional<std::pair<Column<uint64_t>, ColumnType>>;
  MORVANE_ASSIGN_OR_RETURN(const std::vector<DynamicColumnHandle> handles,
                           dynamic_column_handles(name));
  for (const DynamicColumnHandle& handle : handles) {
    // Skips handles whose type is not among the accepted ones.
    if (std::find(types.begin(), types.end(), handle.column_type()) == types.end()) continue;
    MORVANE_ASSIGN_OR_RETURN(std::optional<Column<uint64_t>> column, handle.open_u64_lenient());
    // A handle that has no u64 view is skipped, and the search continues with the next one.
    if (!column) continue;
    return Found(std::make_pair(std::move(*column), handle.column_type()));
  }
  return Found();
}

}  // namespace morvane::fastfield
