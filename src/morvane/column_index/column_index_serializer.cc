/*
 * Writes and opens column indexes, each made of a cardinality byte followed by a body chosen by
 * that cardinality. Writing goes through a CountingWriter, so the multivalued writer can measure
 * its optional index and the caller gets the total length. Opening reads the byte, advances past
 * it and dispatches. A version 2 multivalued body is split using its trailing u32 length and
 * checked so that the start offsets count the rows with values plus one. A version 1 body holds
 * start offsets alone.
 */
#include "morvane/column_index/column_index_serializer.h"

#include "morvane/column_index/optional_index_writer.h"
#include "morvane/column_values/u64_based_column_values.h"
#include "morvane/common/counting_writer.h"

namespace morvane::column_index {

namespace {

Err<IoError> corrupted_multivalued(const char* what) {
  return Err(IoError::invalid_data(std::string("Corrupted multivalued index: ") + what));
}

IoResult serialize_multivalued(const SerializableMultivalueIndex& index, CountingWriter& out) {
  // The counter already includes the cardinality byte, so the length is taken as a difference from
  // this point.
  const uint64_t optional_start = out.written_bytes();
  MORVANE_TRY(serialize_optional_index(index.doc_ids_with_values.num_rows,
                                       *index.doc_ids_with_values.non_null_row_ids, out));
  const uint64_t optional_len = out.written_bytes() - optional_start;
  MORVANE_TRY(column_values::serialize_u64_based_column_values(
      *index.start_offsets, column_values::START_OFFSET_CODECS, out));
  uint8_t len_bytes[4];
  // The length goes last, so a reader finds it at the end of the slice without knowing how long
  // the start offsets are.
  store_u32_le(len_bytes, static_cast<uint32_t>(optional_len));
  return out.write_all(std::span<const uint8_t>(len_bytes));
}

Result<ColumnIndex, IoError> open_multivalued_v2(OwnedBytes bytes) {
  // Fewer than 4 bytes cannot hold the length trailer; a body of exactly 4 bytes gives body_len 0.
  if (bytes.len() < 4) return corrupted_multivalued("missing optional index length");
  const size_t body_len = bytes.len() - 4;
  const size_t optional_len = load_u32_le(bytes.data() + body_len);
  // With bytes 9, 0, 0, 0 after the cardinality byte, body_len is 0 and the stored length is 9, so
  // the index is refused.
  if (optional_len > body_len) return corrupted_multivalued("optional index length too large");
  MORVANE_ASSIGN_OR_RETURN(OptionalIndex rows_with_values,
                           OptionalIndex::open(bytes.slice({0, optional_len})));
  MORVANE_ASSIGN_OR_RETURN(
      StartOffsets start_offsets,
      column_values::load_u64_based_column_values(bytes.slice({optional_len, body_len})));
  // Each row with values needs its start offset plus the final total, so rows {1, 2} need 3
  // offsets; the sum is formed in 64 bits.
  if (start_offsets->num_vals() != uint64_t{rows_with_values.num_non_nulls()} + 1) {
    return corrupted_multivalued("start offsets do not match the rows with values");
  }
  return ColumnIndex::multivalued(
      MultivaluedIndex::for_v2(std::move(rows_with_values), std::move(start_offsets)));
}

Result<ColumnIndex, IoError> open_multivalued_v1(OwnedBytes bytes) {
  MORVANE_ASSIGN_OR_RETURN(StartOffsets start_offsets,
                           column_values::load_u64_based_column_values(std::move(bytes)));
  // Version 1 needs at least the final total, even when there are no rows.
  if (start_offsets->num_vals() == 0) return corrupted_multivalued("no start offset");
  return ColumnIndex::multivalued(MultivaluedIndex::for_v1(std::move(start_offsets)));
}

}  // namespace

Result<uint32_t, IoError> serialize_column_index(const SerializableColumnIndex& index,
                                                 Write& out) {
  CountingWriter counting(out);
  const uint8_t cardinality = static_cast<uint8_t>(index.get_cardinality());
  MORVANE_TRY(counting.write_all(std::span<const uint8_t>(&cardinality, 1)));
  switch (index.get_cardinality()) {
    case Cardinality::Full:
      break;
    case Cardinality::Optional: {
      const SerializableOptionalIndex& optional = index.as_optional();
      MORVANE_TRY(serialize_optional_index(optional.num_rows, *optional.non_null_row_ids,
                                           counting));
      break;
    }
    case Cardinality::Multivalued:
      MORVANE_TRY(serialize_multivalued(index.as_multivalued(), counting));
      break;
  }
  // The length is returned as a u32, so a larger index stops here instead of being truncated.
  MORVANE_CHECK(counting.written_bytes() <= UINT32_MAX,
                "assertion failed: column index length fits in u32");
  return static_cast<uint32_t>(counting.written_bytes());
}

Result<ColumnIndex, IoError> open_column_index(OwnedBytes bytes, FormatVersion version) {
  if (bytes.is_empty()) {
    return Err(IoError(IoErrorKind::UnexpectedEof,
                       "Failed to deserialize column index. Empty buffer."));
  }
  // The version is checked before the cardinality, so a version other than 1 or 2 fails even for a
  // full index.
  if (version != FormatVersion::V1 && version != FormatVersion::V2) {
    return Err(IoError::invalid_data("Invalid data"));
  }
  const uint8_t cardinality = bytes[0];
  // Advancing past the cardinality byte makes every body slice start at 0.
  bytes.advance(1);
  switch (cardinality) {
    case static_cast<uint8_t>(Cardinality::Full):
      return ColumnIndex::full();
    case static_cast<uint8_t>(Cardinality::Optional): {
      MORVANE_ASSIGN_OR_RETURN(OptionalIndex index, OptionalIndex::open(std::move(bytes)));
      return ColumnIndex::optional(std::move(index));
    }
    case static_cast<uint8_t>(Cardinality::Multivalued):
      // The version changes only the multivalued layout; full and optional bodies read the same in
      // both versions.
      if (version == FormatVersion::V1) return open_multivalued_v1(std::move(bytes));
      return open_multivalued_v2(std::move(bytes));
    default:
      return Err(IoError::invalid_data("Invalid data"));
  }
}

}  // namespace morvane::column_index
