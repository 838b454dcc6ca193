/*
 * Builds one merged columnar file from several source readers. Columns from all readers are
 * grouped by name and type category, each group gets one output type, and GroupMerger writes it
 * along one of three paths: stored u64 values (with per-value coercion between numerical types),
 * u128 values, or dictionary columns whose sorted term streams are merged and whose ordinals are
 * renumbered. Each path merges the sources' column indexes according to the MergeRowOrder and
 * feeds the values through MergedColumnValues, either stacked or shuffled by the row list
 * GroupMerger builds once in its constructor. Every group is written between start_column and
 * end_column on one ColumnarSerializer, which finish closes with the merged row count.
 */
#include "morvane/columnar/merge_columnar.h"

#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include "morvane/column_index/column_index_merge.h"
#include "morvane/column_values/merged_column_values.h"
#include "morvane/columnar/column.h"
#include "morvane/columnar/columnar_format.h"
#include "morvane/columnar/columnar_serializer.h"
#include "morvane/columnar/dynamic_column.h"
#include "morvane/columnar/numerical_value.h"
#include "morvane/common/key_bytes.h"

namespace morvane::columnar {
namespace {

using column_index::ColumnIndex;
using column_values::ColumnValues;
using column_values::MergedColumnValues;
using column_values::SegmentRow;
using U64Values = std::shared_ptr<const ColumnValues<uint64_t>>;

// Per reader, the handle of the group's column in that reader, if any.
struct ColumnGroup {
  // Set only from required_columns; handles is resized to one entry per reader by group_of.
  std::optional<ColumnType> required_type;
  std::vector<std::optional<DynamicColumnHandle>> handles;
};
using GroupKey = std::pair<std::string, ColumnTypeCategory>;

// Source values converted from one numerical type to another, value by
// value (stored u64 in, stored u64 out).
class CoercedValues final : public ColumnValues<uint64_t> {
 public:
  // Used when a source's numerical type differs from the group's type; each read decodes the
  // stored value as `from` and re-encodes it as `to`.
  CoercedValues(U64Values inner, NumericalType from, NumericalType to)
      : inner_(std::move(inner)), from_(from), to_(to) {}
  uint64_t get_val(uint32_t idx) const override { return convert(inner_->get_val(idx)); }
  uint64_t min_value() const override { return convert(inner_->min_value()); }
  uint64_t max_value() const override { return convert(inner_->max_value()); }
  uint32_t num_vals() const override { return inner_->num_vals(); }

 private:
  uint64_t convert(uint64_t stored) const {
    // For example, a stored I64 value of 3 converted to F64 becomes the stored form of 3.0; a
    // conversion that fails yields 0.
    const std::optional<NumericalValue> value =
        NumericalValue::from_mapped_u64(from_, stored).coerce(to_);
    // Values outside the checked bounds only come from damaged statistics.
    return value ? value->to_mapped_u64() : 0;
  }
  U64Values inner_;
  NumericalType from_;
  NumericalType to_;
};

// Source ordinals renumbered into the merged dictionary.
class RemappedOrdinals final : public ColumnValues<uint64_t> {
 public:
  // new_ords is indexed by the source's ordinal and holds the merged ordinal; an ordinal past its
  // end reads as 0.
  RemappedOrdinals(U64Values inner, std::shared_ptr<const std::vector<uint64_t>> new_ords)
      : inner_(std::move(inner)), new_ords_(std::move(new_ords)) {}
  uint64_t get_val(uint32_t idx) const override {
    const uint64_t ord = inner_->get_val(idx);
    return ord < new_ords_->size() ? (*new_ords_)[ord] : 0;
  }
  uint64_t min_value() const override { return 0; }
  uint64_t max_value() const override { return new_ords_->empty() ? 0 : new_ords_->back(); }
  uint32_t num_vals() const override { return inner_->num_vals(); }

 private:
  U64Values inner_;
  std::shared_ptr<const std::vector<uint64_t>> new_ords_;
};

IoError coerce_error(ColumnType from, ColumnType to) {
  return IoError(IoErrorKind::InvalidInput, "Cannot coerce column of type `" +
                                                std::string(column_type_name(from)) + "` to `" +
                                                std::string(column_type_name(to)) + "`");
}

// Whether every value of a column of `from` within [min, max] converts to `to`.
bool can_coerce(NumericalType from, NumericalType to, uint64_t min_stored, uint64_t max_stored) {
  // Any I64 or U64 value converts to a double, though it may round, while an F64 source never
  // converts to an integer type, not even 3.0.
  if (from == to || to == NumericalType::F64) return true;
  if (from == NumericalType::F64) return false;
  // Between the two integer types the accepted values form one contiguous range, so checking the
  // minimum and the maximum covers every value; for example, an I64 column with minimum -3 fails
  // the U64 check.
  return NumericalValue::from_mapped_u64(from, min_stored).coerce(to).has_value() &&
         NumericalValue::from_mapped_u64(from, max_stored).coerce(to).has_value();
}

// The merged column's source data: one index per reader and the sources'
// values (null for readers without the column).
template <class T>
struct Sources {
  std::vector<ColumnIndex> indexes;
  std::vector<std::shared_ptr<const ColumnValues<T>>> values;
};

// A source whose index and value list disagree on the number of values
// comes from a damaged file; merging it could read past its values or loop
// over a count no bytes back.
IoResult check_value_count(const ColumnIndex& index, uint32_t num_vals, uint32_t num_rows) {
  // All rows of the source must map to exactly the rows [0, num_vals) of its value list.
  const RowIdRange range = index.docid_range_to_rowids(0, num_rows);
  if (range.start != 0 || range.end != num_vals) return Err(IoError::invalid_data("Invalid data"));
  return Ok();
}

class GroupMerger {
 public:
  // rows_ stays empty for a stacked order; for a shuffled order it lists each output row's source
  // segment and row, and both the shuffled value merge and used_ordinals read it.
  GroupMerger(const std::vector<ColumnarReader>& readers, const MergeRowOrder& order)
      : readers_(readers), order_(order) {
    if (!order.is_stack()) {
      for (const RowAddr& addr : order.shuffle().new_row_id_to_old_row_id) {
        rows_.push_back(SegmentRow{addr.segment_ord, addr.row_id});
      }
    }
  }

  // Every type other than Bytes, Str and IpAddr goes through the stored-u64 path.
  IoResult write(ColumnType type, const ColumnGroup& group, Write& out) {
    switch (type) {
      case ColumnType::Bytes:
      case ColumnType::Str:
        return write_dictionary(group, out);
      case ColumnType::IpAddr:
        return write_u128(group, out);
      default:
        return write_u64(type, group, out);
    }
  }

  // The numerical type holding every source column's bounds.
  Result<NumericalType, IoError> infer_numerical_type(const ColumnGroup& group) {
    // For example, an I64 column holding 5 and a U64 column holding 2^63 clear only the I64 fit,
    // so the group becomes U64.
    NumericalTypeInference inference;
    for (const auto& handle : group.handles) {
      if (!handle) continue;
      MORVANE_ASSIGN_OR_RETURN(auto column, handle->open_u64_lenient());
      if (!column) continue;
      const NumericalType type = *to_numerical_type(handle->column_type());
      inference.accept(NumericalValue::from_mapped_u64(type, column->min_value()));
      inference.accept(NumericalValue::from_mapped_u64(type, column->max_value()));
    }
    return inference.numerical_type();
  }

 private:
  template <class T>
  IoResult write_merged(const Sources<T>& sources, Write& out,
                        IoResult (*serialize)(const column_index::SerializableColumnIndex&,
                                              const column_values::Iterable<T>&, Write&)) {
    // The index is merged the same way for both orders; only the value iteration differs.
    const column_index::SerializableColumnIndex index =
        column_index::merge_column_index(sources.indexes, order_);
    if (order_.is_stack()) {
      // sources.values is passed as is, including the null entries for readers that lack the
      // column.
      return serialize(index, MergedColumnValues<T>::stacked(sources.values), out);
    }
    // Clamps each row's value range to the values actually present, so a damaged index cannot read
    // past them: with 6 values, [4,9) becomes [4,6) and [8,9) becomes [6,6), and a missing source
    // has 0 values and gives an empty range.
    const auto value_range_of_row = [&](uint32_t segment_ord, uint32_t row) {
      RowIdRange range = sources.indexes[segment_ord].value_row_ids(row);
      const auto& values = sources.values[segment_ord];
      const uint32_t num_vals = values ? values->num_vals() : 0;
      range.end = std::min(range.end, num_vals);
      range.start = std::min(range.start, range.end);
      return range;
    };
    return serialize(index, MergedColumnValues<T>::shuffled(sources.values, rows_, value_range_of_row),
                     out);
  }


  // For each reader, a missing column is replaced by an empty index over the reader's rows and a
  // null value list, so the per-reader vectors line up with readers_ by position.
  IoResult write_u64(ColumnType type, const ColumnGroup& group, Write& out) {
    Sources<uint64_t> sources;
    for (size_t r = 0; r < readers_.size(); ++r) {
      const auto& handle = group.handles[r];
      std::optional<Column<uint64_t>> column;
      if (handle) {
        // open_u64_lenient can succeed with no column (IpAddr); that case is handled like a
        // missing column below.
        MORVANE_ASSIGN_OR_RETURN(column, handle->open_u64_lenient());
      }
      if (!column) {
        sources.indexes.push_back(ColumnIndex::empty(readers_[r].num_rows()));
        sources.values.push_back(nullptr);
        continue;
      }
      U64Values values = column->values_ptr();
      if (handle->column_type() != type) {
        const NumericalType from = *to_numerical_type(handle->column_type());
        const NumericalType to = *to_numerical_type(type);
        // The check uses the source's stored minimum and maximum, so it rejects a whole source
        // even if only one value cannot convert.
        if (!can_coerce(from, to, values->min_value(), values->max_value())) {
          return Err(coerce_error(handle->column_type(), type));
        }
        values = std::make_shared<CoercedValues>(std::move(values), from, to);
      }
      // The wrapper keeps the inner value count, so checking after coercion gives the same result
      // as checking before it.
      MORVANE_TRY(check_value_count(column->index(), values->num_vals(), readers_[r].num_rows()));
      sources.indexes.push_back(column->index());
      sources.values.push_back(std::move(values));
    }
    return write_merged<uint64_t>(sources, out, serialize_u64_column);
  }

  IoResult write_u128(const ColumnGroup& group, Write& out) {
    Sources<u128> sources;
    for (size_t r = 0; r < readers_.size(); ++r) {
      const auto& handle = group.handles[r];
      if (!handle) {
        sources.indexes.push_back(ColumnIndex::empty(readers_[r].num_rows()));
        sources.values.push_back(nullptr);
        continue;
      }
      MORVANE_ASSIGN_OR_RETURN(DynamicColumn column, handle->open());
      const Column<u128>* ip = column.get_if<Column<u128>>();
      MORVANE_TRY(check_value_count(ip->index(), ip->values().num_vals(), readers_[r].num_rows()));
      sources.indexes.push_back(ip->index());
      sources.values.push_back(ip->values_ptr());
    }
    return write_merged<u128>(sources, out, serialize_u128_column);
  }

  // Marks, per reader, the ordinals used by the rows of a shuffled order.
  std::vector<std::unordered_set<uint64_t>> used_ordinals(
      const std::vector<std::optional<BytesColumn>>& columns) {
    // Only rows that appear in the shuffled order are scanned, so ordinals used only by dropped
    // rows stay unmarked.
    std::vector<std::unordered_set<uint64_t>> used(columns.size());
    std::vector<uint64_t> ords;
    for (const SegmentRow& row : rows_) {
      const auto& column = columns[row.segment_ord];
      if (!column) continue;
      ords.clear();
      column->term_ords(row.row_id, ords);
      used[row.segment_ord].insert(ords.begin(), ords.end());
    }
    return used;
  }

  IoResult write_dictionary(const ColumnGroup& group, Write& out) {
    // A Str column is merged through its underlying bytes column, so Bytes and Str share this
    // path.
    std::vector<std::optional<BytesColumn>> columns(readers_.size());
    for (size_t r = 0; r < readers_.size(); ++r) {
      if (!group.handles[r]) continue;
      MORVANE_ASSIGN_OR_RETURN(DynamicColumn column, group.handles[r]->open());
      if (const BytesColumn* bytes = column.get_if<BytesColumn>()) columns[r] = *bytes;
      if (const StrColumn* str = column.get_if<StrColumn>()) columns[r] = str->bytes_column();
      MORVANE_TRY(check_value_count(columns[r]->ords().index(), columns[r]->ords().values().num_vals(),
                                    readers_[r].num_rows()));
    }
    std::optional<std::vector<std::unordered_set<uint64_t>>> used;
    // With a stacked order every source row survives, so every term is kept and no usage sets are
    // built.
    if (!order_.is_stack()) used = used_ordinals(columns);

    // k-way merge of the sorted term streams.
    using Stream = sstable::Streamer<sstable::VoidSSTable>;
    // The count of terms already read from reader r is taken as the current term's ordinal in that
    // reader, so new_ords[r] fills in stream order.
    std::vector<std::optional<Stream>> streams(readers_.size());
    std::vector<bool> live(readers_.size(), false);
    std::vector<std::vector<uint64_t>> new_ords(readers_.size());
    for (size_t r = 0; r < readers_.size(); ++r) {
      if (!columns[r]) continue;
      MORVANE_ASSIGN_OR_RETURN(Stream stream, columns[r]->dictionary().stream());
      streams[r].emplace(std::move(stream));
      MORVANE_ASSIGN_OR_RETURN(live[r], streams[r]->advance());
    }
    std::vector<std::string> terms;
    while (true) {
      // A linear scan over all readers picks the live stream with the smallest current key; ties
      // keep the lowest reader index.
      std::optional<size_t> smallest;
      for (size_t r = 0; r < readers_.size(); ++r) {
        if (!live[r]) continue;
        if (!smallest || compare_keys(streams[r]->key(), streams[*smallest]->key()) < 0) {
          smallest = r;
        }
      }
      if (!smallest) break;
      const std::span<const uint8_t> key_span = streams[*smallest]->key();
      // The key is copied into a string so that it can be stored in terms and compared with the
      // last kept term.
      const std::string key(key_span.begin(), key_span.end());
      const std::span<const uint8_t> key_bytes(reinterpret_cast<const uint8_t*>(key.data()), key.size());
      bool kept = false;
      std::vector<size_t> holders;
      // Every live stream currently at this key holds the term; all of them advance together
      // below, so a term shared by several readers is considered once.
      for (size_t r = 0; r < readers_.size(); ++r) {
        if (!live[r] || compare_keys(streams[r]->key(), key_bytes) != 0) continue;
        holders.push_back(r);
        const uint64_t ord = new_ords[r].size();
        // The term is kept if any holder's ordinal is used by a surviving row, or always for a
        // stacked order.
        if (!used || (*used)[r].count(ord) > 0) kept = true;
      }
      // A term not above the last one comes from a damaged dictionary: skip
      // it rather than write an unordered dictionary.
      if (kept && !terms.empty() && key <= terms.back()) kept = false;
      if (kept) terms.push_back(key);
      for (const size_t r : holders) {
        // Dropped terms get 0 as a placeholder. In the shuffled test, reader 0 ("apple", "pear",
        // with only "apple" used) gets [0, 0] and reader 1 ("apple", "fig") gets [0, 1], giving
        // the merged terms apple=0 and fig=1.
        new_ords[r].push_back(kept ? terms.size() - 1 : 0);
        MORVANE_ASSIGN_OR_RETURN(live[r], streams[r]->advance());
      }
    }

    Sources<uint64_t> sources;
    for (size_t r = 0; r < readers_.size(); ++r) {
      if (!columns[r]) {
        sources.indexes.push_back(ColumnIndex::empty(readers_[r].num_rows()));
        sources.values.push_back(nullptr);
        continue;
      }
      // The source's own index is reused; only its values are renumbered into the merged
      // dictionary.
      sources.indexes.push_back(columns[r]->ords().index());
      sources.values.push_back(std::make_shared<RemappedOrdinals>(
          columns[r]->ords().values_ptr(),
          std::make_shared<const std::vector<uint64_t>>(std::move(new_ords[r]))));
    }
    // The views point into terms, which outlives both serialize calls.
    std::vector<std::string_view> term_views(terms.begin(), terms.end());
    const column_index::SerializableColumnIndex index =
        column_index::merge_column_index(sources.indexes, order_);
    if (order_.is_stack()) {
      return serialize_dictionary_column(term_views, index,
                                         MergedColumnValues<uint64_t>::stacked(sources.values), out);
    }
    // Clamps each row's value range to the values present, as in write_merged.
    const auto value_range_of_row = [&](uint32_t segment_ord, uint32_t row) {
      RowIdRange range = sources.indexes[segment_ord].value_row_ids(row);
      const auto& values = sources.values[segment_ord];
      range.end = std::min(range.end, values ? values->num_vals() : 0u);
      range.start = std::min(range.start, range.end);
      return range;
    };
    return serialize_dictionary_column(
        term_views, index,
        MergedColumnValues<uint64_t>::shuffled(sources.values, rows_, value_range_of_row), out);
  }

  // Both references are held, so the merger must not outlive the arguments of merge_columnar.
  const std::vector<ColumnarReader>& readers_;
  const MergeRowOrder& order_;
  std::vector<SegmentRow> rows_;
};

}  // namespace

IoResult merge_columnar(const std::vector<ColumnarReader>& readers,
                        const std::vector<std::pair<std::string, ColumnType>>& required_columns,
                        const MergeRowOrder& order, Write& out) {
  std::map<GroupKey, ColumnGroup> groups;
  // Resizing on each lookup is harmless for an existing group and sizes a new group's handles to
  // one entry per reader.
  const auto group_of = [&](const std::string& name, ColumnType type) -> ColumnGroup& {
    ColumnGroup& group = groups[GroupKey(name, column_type_category(type))];
    group.handles.resize(readers.size());
    return group;
  };
  for (const auto& [name, type] : required_columns) {
    ColumnGroup& group = group_of(name, type);
    // A second required column with the same name and category fails even when both give the same
    // type.
    if (group.required_type) {
      return Err(IoError(IoErrorKind::InvalidInput,
                         "Required column conflicts with another required column of the same type "
                         "category."));
    }
    group.required_type = type;
  }
  // A required column that no reader has still keeps its group, which is written with the required
  // type and an empty index for each reader.
  for (size_t r = 0; r < readers.size(); ++r) {
    MORVANE_ASSIGN_OR_RETURN(auto columns, readers[r].list_columns());
    for (auto& [name, handle] : columns) {
      ColumnGroup& group = group_of(name, handle.column_type());
      // One column per category and reader; a second one (which no writer
      // produces) is ignored.
      if (!group.handles[r]) group.handles[r] = std::move(handle);
    }
  }
  // Checked before any merging because later code indexes per-reader vectors by segment_ord.
  if (!order.is_stack()) {
    for (const RowAddr& addr : order.shuffle().new_row_id_to_old_row_id) {
      if (addr.segment_ord >= readers.size()) {
        return Err(IoError(IoErrorKind::InvalidInput, "row address names a missing segment"));
      }
    }
  }

  GroupMerger merger(readers, order);
  ColumnarSerializer serializer(out);
  // std::map visits the groups sorted by name and then category, and the columns are written in
  // that order.
  for (const auto& [key, group] : groups) {
    if (!name_is_writable(key.first)) continue;
    std::optional<ColumnType> type = group.required_type;
    // Every group comes from a required column or from at least one handle, so this loop always
    // sets type. The first handle gives the type; at the first differing type, the whole group is
    // inferred and the loop stops.
    if (!type) {
      for (const auto& handle : group.handles) {
        if (!handle) continue;
        if (!type) {
          type = handle->column_type();
        } else if (*type != handle->column_type()) {
          MORVANE_ASSIGN_OR_RETURN(const NumericalType numerical, merger.infer_numerical_type(group));
          type = to_column_type(numerical);
          break;
        }
      }
    }
    // start_column, the write and end_column must run in this order for each column before the
    // next column starts.
    Write& column_out = serializer.start_column(key.first, *type);
    MORVANE_TRY(merger.write(*type, group, column_out));
    MORVANE_TRY(serializer.end_column());
  }
  return serializer.finish(order.num_rows());
}

}  // namespace morvane::columnar
