/*
 * Writes a columnar file in one pass: each column's bytes go straight to the output, a
 * byte-counting wrapper records where each column starts and ends, and those ranges are put into a
 * RangeSSTable buffered in memory. finish() then appends the buffered dictionary and the 20-byte
 * footer. The free functions write one column's bytes inside a start_column/end_column pair, each
 * ending in a u32 length so the column's parts can be located from its end.
 */
#include "morvane/columnar/columnar_serializer.h"

#include "morvane/column_index/column_index_serializer.h"
#include "morvane/column_values/u128_column_values.h"
#include "morvane/column_values/u64_based_column_values.h"
#include "morvane/columnar/columnar_format.h"
#include "morvane/common/little_endian.h"

namespace morvane::columnar {
namespace {

// Writes `value` as 4 little-endian bytes.
IoResult write_u32(Write& out, uint32_t value) {
  uint8_t bytes[4];
  store_u32_le(bytes, value);
  return out.write_all(std::span<const uint8_t>(bytes, 4));
}

}  // namespace

IoResult serialize_u64_column(const column_index::SerializableColumnIndex& index,
                              const column_values::Iterable<uint64_t>& values, Write& out) {
  // The index length is written last, after the values, so the split between index and values can
  // be found from the column's end.
  MORVANE_ASSIGN_OR_RETURN(const uint32_t index_len, column_index::serialize_column_index(index, out));
  MORVANE_TRY(column_values::serialize_u64_based_column_values(values, column_values::VALUE_CODECS,
                                                               out));
  return write_u32(out, index_len);
}

IoResult serialize_u128_column(const column_index::SerializableColumnIndex& index,
                               const column_values::Iterable<u128>& values, Write& out) {
  MORVANE_ASSIGN_OR_RETURN(const uint32_t index_len, column_index::serialize_column_index(index, out));
  MORVANE_TRY(column_values::serialize_column_values_u128(values, out));
  return write_u32(out, index_len);
}

IoResult serialize_dictionary_column(std::span<const std::string_view> sorted_terms,
                                     const column_index::SerializableColumnIndex& index,
                                     const column_values::Iterable<uint64_t>& ordinals,
                                     Write& out) {
  // The dictionary's bytes go through to `out` first and so lead the column; finish() gives its
  // length for the trailing u32.
  CountingWriter counting(out);
  sstable::Writer<sstable::VoidSSTable> dictionary(counting);
  for (const std::string_view term : sorted_terms) {
    MORVANE_TRY(dictionary.insert(term, sstable::Void{}));
  }
  MORVANE_ASSIGN_OR_RETURN(const uint64_t dictionary_len, dictionary.finish());
  MORVANE_TRY(serialize_u64_column(index, ordinals, out));
  // Written after the ordinal column, so the dictionary, which sits at the column's start, can be
  // found from its end.
  return write_u32(out, static_cast<uint32_t>(dictionary_len));
}

// dictionary_ writes into dictionary_out_, which appends to dictionary_bytes_; both are declared
// before dictionary_ in the class, so they exist before it is constructed.
ColumnarSerializer::ColumnarSerializer(Write& out)
    : out_(out), dictionary_out_(dictionary_bytes_), dictionary_(dictionary_out_) {}

Write& ColumnarSerializer::start_column(std::string_view name, ColumnType type) {
  current_key_ = column_key(name, type);
  // out_ counts every byte written through this serializer, so the count is a file offset provided
  // the file begins at the serializer's first byte.
  column_start_ = out_.written_bytes();
  return out_;
}

IoResult ColumnarSerializer::end_column() {
  // The half-open range [start, current count) covers every byte written since start_column, and
  // is stored under the key saved there.
  const ByteRange range{static_cast<size_t>(column_start_), static_cast<size_t>(out_.written_bytes())};
  return dictionary_.insert(std::span<const uint8_t>(current_key_), range);
}

IoResult ColumnarSerializer::finish(uint32_t num_rows) {
  // The dictionary is finished first, because its length goes into the footer.
  MORVANE_ASSIGN_OR_RETURN(const uint64_t dictionary_len, dictionary_.finish());
  MORVANE_TRY(out_.write_all(std::span<const uint8_t>(dictionary_bytes_)));
  uint8_t footer[COLUMNAR_FOOTER_LEN];
  store_u64_le(footer, dictionary_len);
  store_u32_le(footer + 8, num_rows);
  store_u32_le(footer + 12, CURRENT_VERSION);
  store_u32_le(footer + 16, COLUMNAR_MAGIC);
  MORVANE_TRY(out_.write_all(std::span<const uint8_t>(footer, COLUMNAR_FOOTER_LEN)));
  // Flushed so that every byte reaches the underlying writer before the result is returned.
  return out_.flush();
}

}  // namespace morvane::columnar
