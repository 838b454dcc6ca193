/*
 * Builds the serializable description of a merged segment's column index from the per-segment
 * indexes and a stacked or shuffled row order. merge_column_index checks the order against the
 * sources and picks the widest cardinality. It then copies the sources into a shared MergeSources,
 * which every lazy row or offset iterable holds. Those iterables walk the sources again on every
 * for_each_batch call, through for_each_stacked_row or for_each_shuffled_row. Both helpers report
 * a (new row, value count) pair for each row that has values, and the counts feed the start
 * offsets.
 */
#include "morvane/column_index/column_index_merge.h"

#include <algorithm>

#include "morvane/common/check.h"

namespace morvane::column_index {

namespace {

// Calls `sink(row, num_values)` for every row below `num_rows` of `index`
// that has at least one value, in increasing row order.
template <class Sink>
void for_each_row_with_values(const ColumnIndex& index, RowId num_rows, Sink&& sink) {
  // An Empty index contributes no rows, whatever its row count; its rows matter only to the merged
  // cardinality.
  if (index.is_empty()) return;
  // A full index has exactly one value per row, so every row below num_rows is reported with a
  // count of 1 without reading the index.
  if (index.is_full()) {
    for (RowId row = 0; row < num_rows; ++row) sink(row, 1u);
    return;
  }
  // Present rows at or past num_rows are dropped, so a source can never yield rows that land in
  // the next segment's range.
  if (index.is_optional()) {
    index.as_optional().for_each_present_row([&](RowId row) {
      if (row < num_rows) sink(row, 1u);
    });
    return;
  }
  // The multivalued index gets num_rows too, so the same bound applies while it reports each row's
  // real value count.
  index.as_multivalued().for_each_row_with_values(num_rows, sink);
}

// Calls `sink(new_row, num_values)` for every merged row with values.
template <class Sink>
void for_each_stacked_row(const MergeSources& sources, Sink&& sink) {
  // offset(s) is where segment s starts in the merged numbering: segments of 3 and 4 rows start at
  // 0 and 3, so rows {1} and {0, 2} become {1, 3, 5}.
  const StackMergeOrder& order = sources.order->stack();
  for (size_t s = 0; s < sources.indexes.size(); ++s) {
    const RowId offset = order.offset(s);
    for_each_row_with_values(sources.indexes[s], order.num_rows_of(s),
                             [&](RowId row, uint32_t num_values) {
                               sink(offset + row, num_values);
                             });
  }
}

template <class Sink>
void for_each_shuffled_row(const MergeSources& sources, Sink&& sink) {
  // There is one entry per merged row, so the vector's index is the new row id and its size is the
  // merged row count.
  const std::vector<RowAddr>& addrs = sources.order->shuffle().new_row_id_to_old_row_id;
  for (size_t new_row = 0; new_row < addrs.size(); ++new_row) {
    const RowAddr& addr = addrs[new_row];
    // The value count is the length of the row's value range, which works for every cardinality;
    // segment_ord was already checked against the sources in merge_column_index.
    const RowIdRange range = sources.indexes[addr.segment_ord].value_row_ids(addr.row_id);
    if (range.end > range.start) sink(static_cast<RowId>(new_row), range.end - range.start);
  }
}

class ShuffledDocIdsWithValues final : public RowIdIterable {
 public:
  explicit ShuffledDocIdsWithValues(std::shared_ptr<const MergeSources> sources)
      : sources_(std::move(sources)) {}
  void for_each_batch(column_values::BatchSink<RowId> sink) const override {
    column_values::BatchBuffer<RowId> batch(sink);
    for_each_shuffled_row(*sources_, [&](RowId row, uint32_t) { batch.push(row); });
    batch.finish();
  }

 private:
  std::shared_ptr<const MergeSources> sources_;
};

// Start offsets are a leading 0 plus one running total per row with values, so there is always one
// more offset than rows with values.
class ShuffledStartOffsets final : public U64Iterable {
 public:
  explicit ShuffledStartOffsets(std::shared_ptr<const MergeSources> sources)
      : sources_(std::move(sources)) {}
  void for_each_batch(column_values::BatchSink<uint64_t> sink) const override {
    column_values::BatchBuffer<uint64_t> batch(sink);
    uint64_t total = 0;
    batch.push(total);
    for_each_shuffled_row(*sources_, [&](RowId, uint32_t num_values) {
      total += num_values;
      batch.push(total);
    });
    batch.finish();
  }

 private:
  std::shared_ptr<const MergeSources> sources_;
};

// std::max relies on the enum order Full < Optional < Multivalued; starting at Full means that an
// empty list of sources merges to Full.
Cardinality merge_cardinality(std::span<const ColumnIndex> sources) {
  Cardinality merged = Cardinality::Full;
  for (const ColumnIndex& index : sources) {
    Cardinality cardinality = index.get_cardinality();
    // An Empty source counts by its row count: Full(3) with Empty(5) becomes Optional because five
    // rows lack values, while Full(3) with Empty(0) stays Full.
    if (index.is_empty()) {
      cardinality = index.empty_num_rows() > 0 ? Cardinality::Optional : Cardinality::Full;
    }
    merged = std::max(merged, cardinality);
  }
  return merged;
}

}  // namespace

// In an optional merge each row has at most one value, so the rows with values are exactly the
// present rows.
void StackedOptionalIndex::for_each_batch(column_values::BatchSink<RowId> sink) const {
  column_values::BatchBuffer<RowId> batch(sink);
  for_each_stacked_row(*sources_, [&](RowId row, uint32_t) { batch.push(row); });
  batch.finish();
}

void StackedDocIdsWithValues::for_each_batch(column_values::BatchSink<RowId> sink) const {
  column_values::BatchBuffer<RowId> batch(sink);
  for_each_stacked_row(*sources_, [&](RowId row, uint32_t) { batch.push(row); });
  batch.finish();
}

// For a full segment of 2 rows followed by rows 3 (2 values) and 5 (1 value) of 8, this pushes 0,
// 1, 2, 4, 5.
void StackedStartOffsets::for_each_batch(column_values::BatchSink<uint64_t> sink) const {
  column_values::BatchBuffer<uint64_t> batch(sink);
  uint64_t total = 0;
  batch.push(total);
  for_each_stacked_row(*sources_, [&](RowId, uint32_t num_values) {
    total += num_values;
    batch.push(total);
  });
  batch.finish();
}

void ShuffledIndex::for_each_batch(column_values::BatchSink<RowId> sink) const {
  column_values::BatchBuffer<RowId> batch(sink);
  for_each_shuffled_row(*sources_, [&](RowId row, uint32_t) { batch.push(row); });
  batch.finish();
}

// Each returned iterable copies the shared_ptr, so it keeps the sources alive after this object is
// gone.
std::shared_ptr<const RowIdIterable> ShuffledMultivaluedIndex::doc_ids_with_values() const {
  return std::make_shared<ShuffledDocIdsWithValues>(sources_);
}

std::shared_ptr<const U64Iterable> ShuffledMultivaluedIndex::start_offsets() const {
  return std::make_shared<ShuffledStartOffsets>(sources_);
}

SerializableColumnIndex merge_column_index(std::span<const ColumnIndex> sources,
                                           const MergeRowOrder& order) {
  if (order.is_stack()) {
    MORVANE_CHECK(order.stack().num_sources() == sources.size(),
                  "assertion failed: one column index per merged segment");
  } else {
    // Every address is checked here because for_each_shuffled_row indexes the sources by
    // segment_ord with no bounds test.
    for (const RowAddr& addr : order.shuffle().new_row_id_to_old_row_id) {
      MORVANE_CHECK(addr.segment_ord < sources.size(),
                    "assertion failed: row address names a merged segment");
    }
  }
  const Cardinality cardinality = merge_cardinality(sources);
  // A Full result carries no row data, so it returns before anything is copied.
  if (cardinality == Cardinality::Full) return SerializableColumnIndex::full();

  auto shared = std::make_shared<MergeSources>();
  shared->indexes.assign(sources.begin(), sources.end());
  // Only a pointer is kept, and the lazy sources read it on every pass.
  shared->order = &order;
  const RowId num_rows = order.num_rows();

  SerializableOptionalIndex rows{num_rows, nullptr};
  if (cardinality == Cardinality::Optional) {
    if (order.is_stack()) {
      rows.non_null_row_ids = std::make_shared<StackedOptionalIndex>(shared);
    } else {
      rows.non_null_row_ids = std::make_shared<ShuffledIndex>(shared);
    }
    return SerializableColumnIndex::optional(std::move(rows));
  }
  SerializableMultivalueIndex multivalued;
  if (order.is_stack()) {
    rows.non_null_row_ids = std::make_shared<StackedDocIdsWithValues>(shared);
    multivalued.start_offsets = std::make_shared<StackedStartOffsets>(shared);
  } else {
    // A local object is enough, because both iterables it hands out hold their own copy of shared.
    const ShuffledMultivaluedIndex shuffled(shared);
    rows.non_null_row_ids = shuffled.doc_ids_with_values();
    multivalued.start_offsets = shuffled.start_offsets();
  }
  multivalued.doc_ids_with_values = std::move(rows);
  return SerializableColumnIndex::multivalued(std::move(multivalued));
}

}  // namespace morvane::column_index
