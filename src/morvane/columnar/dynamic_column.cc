/*
 * Turns the bytes of one stored column, read from a handle's file slice, into a typed column.
 * Numeric, bool, datetime and IP columns are laid out as index bytes, value bytes and a trailing
 * u32 index length. Bytes and Str columns hold a dictionary, then an ordinal column in that same
 * layout, then a trailing u32 dictionary length. open() picks the decoder by the handle's column
 * type and wraps it in the DynamicColumn variant, and open_u64_lenient() gives a u64 view where
 * the type has one. Size faults detected here are returned as errors.
 */
#include "morvane/columnar/dynamic_column.h"

#include "morvane/column_index/column_index_serializer.h"
#include "morvane/column_values/typed_column_values.h"
#include "morvane/column_values/u128_column_values.h"
#include "morvane/columnar/dynamic_column_handle.h"
#include "morvane/common/little_endian.h"

namespace morvane::columnar {
namespace {

// The shared error for malformed column bytes in this file.
IoError invalid_data() { return IoError::invalid_data("Invalid data"); }

column_index::FormatVersion format_version_of(uint32_t version) {
  // Only version 1 selects the V1 index format, and any other value, including 0, maps to V2.
  return version == 1 ? column_index::FormatVersion::V1 : column_index::FormatVersion::V2;
}

// Splits a column's bytes into (body, trailing u32 length).
Result<std::pair<OwnedBytes, uint32_t>, IoError> split_trailing_len(const OwnedBytes& bytes) {
  // Example: 20 bytes give a 16-byte body and a length read from bytes 16 to 19, which may not
  // exceed 16.
  if (bytes.len() < 4) return Err(invalid_data());
  const size_t body_len = bytes.len() - 4;
  const uint32_t len = load_u32_le(bytes.data() + body_len);
  if (len > body_len) return Err(invalid_data());
  return std::make_pair(bytes.slice(ByteRange{0, body_len}), len);
}

// Index then values then the index length.
template <class T>
Result<Column<T>, IoError> open_column(const OwnedBytes& bytes, uint32_t version) {
  MORVANE_ASSIGN_OR_RETURN(auto split, split_trailing_len(bytes));
  const auto [body, index_len] = split;
  MORVANE_ASSIGN_OR_RETURN(ColumnIndex index,
                           column_index::open_column_index(body.slice(ByteRange{0, index_len}),
                                                           format_version_of(version)));
  // Values run from the end of the index to the end of the body, so a zero index length gives the
  // whole body to the values.
  OwnedBytes values_bytes = body.slice(ByteRange{index_len, body.len()});
  // u128 values use the compact-space decompressor, and every other T uses the generic loader.
  if constexpr (std::is_same_v<T, u128>) {
    MORVANE_ASSIGN_OR_RETURN(auto values,
                             column_values::CompactSpaceDecompressor::open(std::move(values_bytes)));
    // The decompressor is held through a shared ColumnValues<u128> pointer, the form Column takes.
    return Column<T>(std::move(index),
                     std::shared_ptr<const column_values::ColumnValues<u128>>(std::move(values)));
  } else {
    MORVANE_ASSIGN_OR_RETURN(auto values,
                             column_values::load_column_values<T>(std::move(values_bytes)));
    return Column<T>(std::move(index), std::move(values));
  }
}

// Dictionary, then the ordinal column, then the dictionary length.
Result<BytesColumn, IoError> open_bytes_column(const OwnedBytes& bytes, uint32_t version) {
  MORVANE_ASSIGN_OR_RETURN(auto split, split_trailing_len(bytes));
  const auto [body, dictionary_len] = split;
  MORVANE_ASSIGN_OR_RETURN(auto dictionary, sstable::Dictionary<sstable::VoidSSTable>::from_bytes(
                                                body.slice(ByteRange{0, dictionary_len})));
  // The ordinal column sits between the dictionary and the trailing length and uses the plain
  // column layout.
  MORVANE_ASSIGN_OR_RETURN(
      Column<uint64_t> ords,
      open_column<uint64_t>(body.slice(ByteRange{dictionary_len, body.len()}), version));
  return BytesColumn(std::move(dictionary), std::move(ords));
}

}  // namespace

const ColumnIndex& DynamicColumn::column_index() const {
  return std::visit(
      [](const auto& column) -> const ColumnIndex& {
        using C = std::decay_t<decltype(column)>;
        // Dictionary columns keep their index on the ordinal column.
        if constexpr (std::is_same_v<C, BytesColumn> || std::is_same_v<C, StrColumn>) {
          return column.ords().index();
        } else {
          return column.index();
        }
      },
      column_);
}

Result<DynamicColumn, IoError> DynamicColumnHandle::open() const {
  // The whole slice is read before the type is examined, so a read failure is reported whatever
  // the type.
  MORVANE_ASSIGN_OR_RETURN(const OwnedBytes bytes, file_slice_.read_bytes());
  const uint32_t version = format_version_;
  // The variant's alternatives follow type-code order, which column_type() relies on when it casts
  // index().
  const auto wrap = [](auto column) { return DynamicColumn(DynamicColumn::Variant(std::move(column))); };
  switch (column_type_) {
    case ColumnType::I64: {
      MORVANE_ASSIGN_OR_RETURN(auto column, open_column<int64_t>(bytes, version));
      return wrap(std::move(column));
    }
    case ColumnType::U64: {
      MORVANE_ASSIGN_OR_RETURN(auto column, open_column<uint64_t>(bytes, version));
      return wrap(std::move(column));
    }
    case ColumnType::F64: {
      MORVANE_ASSIGN_OR_RETURN(auto column, open_column<double>(bytes, version));
      return wrap(std::move(column));
    }
    case ColumnType::Bytes: {
      MORVANE_ASSIGN_OR_RETURN(auto column, open_bytes_column(bytes, version));
      return wrap(std::move(column));
    }
    case ColumnType::Str: {
      MORVANE_ASSIGN_OR_RETURN(auto column, open_bytes_column(bytes, version));
      // Str uses the Bytes layout, wrapped in StrColumn.
      return wrap(StrColumn(std::move(column)));
    }
    case ColumnType::Bool: {
      MORVANE_ASSIGN_OR_RETURN(auto column, open_column<bool>(bytes, version));
      return wrap(std::move(column));
    }
    case ColumnType::IpAddr: {
      MORVANE_ASSIGN_OR_RETURN(auto column, open_column<u128>(bytes, version));
      return wrap(std::move(column));
    }
    case ColumnType::DateTime: {
      MORVANE_ASSIGN_OR_RETURN(auto column, open_column<DateTime>(bytes, version));
      return wrap(std::move(column));
    }
  }
  // Reached only for a column type value outside the enum.
  return Err(invalid_data());
}

Result<std::optional<Column<uint64_t>>, IoError> DynamicColumnHandle::open_u64_lenient() const {
  MORVANE_ASSIGN_OR_RETURN(const OwnedBytes bytes, file_slice_.read_bytes());
  // IpAddr has no u64 view, so the result is empty rather than an error.
  if (column_type_ == ColumnType::IpAddr) return std::optional<Column<uint64_t>>();
  if (column_type_ == ColumnType::Bytes || column_type_ == ColumnType::Str) {
    MORVANE_ASSIGN_OR_RETURN(BytesColumn column, open_bytes_column(bytes, format_version_));
    // Bytes and Str yield their term ordinal column.
    return std::optional<Column<uint64_t>>(column.ords());
  }
  // Every remaining type is opened through the u64 loader, giving the stored u64 codes without
  // converting them back to the column's type.
  MORVANE_ASSIGN_OR_RETURN(Column<uint64_t> column, open_column<uint64_t>(bytes, format_version_));
  return std::optional<Column<uint64_t>>(std::move(column));
}

}  // namespace morvane::columnar
