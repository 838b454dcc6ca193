// ColumnarSerializer: writes the columns of a columnar file one after the
// other, collecting the column dictionary, then the dictionary and the
// footer (layout in columnar_format.h). Used by ColumnarWriter and
// merge_columnar. Borrows its output; single owner.
//
// Also the writers of one column's bytes, shared by both.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "morvane/column_index/serializable_column_index.h"
#include "morvane/column_values/iterable.h"
#include "morvane/columnar/column_type.h"
#include "morvane/common/counting_writer.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/uint128.h"
#include "morvane/common/write.h"
#include "morvane/sstable/value_codec.h"
#include "morvane/sstable/writer.h"

namespace morvane::columnar {

// A re-iterable source over an owned vector.
template <class T>
class VecIterable final : public column_values::Iterable<T> {
 public:
  explicit VecIterable(std::vector<T> values) : values_(std::move(values)) {}
  void for_each_batch(column_values::BatchSink<T> sink) const override {
    column_values::SpanIterable<T>(values_).for_each_batch(sink);
  }

 private:
  std::vector<T> values_;
};

// Column index, values (u64 list), u32 index length.
IoResult serialize_u64_column(const column_index::SerializableColumnIndex& index,
                              const column_values::Iterable<uint64_t>& values, Write& out);
// Column index, values (u128 list), u32 index length.
IoResult serialize_u128_column(const column_index::SerializableColumnIndex& index,
                               const column_values::Iterable<u128>& values, Write& out);
// Dictionary of the sorted distinct `terms`, the ordinal column, u32
// dictionary length. Requires: terms strictly increasing.
IoResult serialize_dictionary_column(std::span<const std::string_view> sorted_terms,
                                     const column_index::SerializableColumnIndex& index,
                                     const column_values::Iterable<uint64_t>& ordinals,
                                     Write& out);

class ColumnarSerializer {
 public:
  explicit ColumnarSerializer(Write& out);

  // The output for the bytes of the column (name, type). Requires: keys in
  // strictly increasing order, the name without 0x00, end_column() before
  // the next start_column().
  Write& start_column(std::string_view name, ColumnType type);
  IoResult end_column();

  // Writes the column dictionary and the footer for `num_rows` rows.
  IoResult finish(uint32_t num_rows);

 private:
  CountingWriter out_;
  std::vector<uint8_t> dictionary_bytes_;
  VecWriter dictionary_out_;
  sstable::Writer<sstable::RangeSSTable> dictionary_;
  std::vector<uint8_t> current_key_;
  uint64_t column_start_ = 0;
};

}  // namespace morvane::columnar
