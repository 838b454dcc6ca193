// Merging the column indexes of several segments into the description of the
// merged segment's index.
//
// The merged cardinality is the largest of the sources' (Full < Optional <
// Multivalued), where an Empty source of at least one row counts as Optional
// and one of no rows as Full. The row and offset sources of the result are
// computed lazily from the sources on each pass:
//   StackedOptionalIndex, StackedDocIdsWithValues, StackedStartOffsets for a
//   stacked order; ShuffledIndex and ShuffledMultivaluedIndex for an explicit
//   order.
// Rows that a damaged source claims beyond its row count are left out, so
// the description always satisfies the writer's requirements.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "morvane/column_index/column_index.h"
#include "morvane/column_index/merge_row_order.h"
#include "morvane/column_index/serializable_column_index.h"

namespace morvane::column_index {

// The sources of a merge; shared by the lazy sources of the description.
struct MergeSources {
  std::vector<ColumnIndex> indexes;
  // Not owned: the caller's order, which must outlive the description.
  const MergeRowOrder* order = nullptr;
};

// The present rows of a stacked optional merge.
class StackedOptionalIndex final : public RowIdIterable {
 public:
  explicit StackedOptionalIndex(std::shared_ptr<const MergeSources> sources)
      : sources_(std::move(sources)) {}
  void for_each_batch(column_values::BatchSink<RowId> sink) const override;

 private:
  std::shared_ptr<const MergeSources> sources_;
};

// The rows with at least one value of a stacked multivalued merge.
class StackedDocIdsWithValues final : public RowIdIterable {
 public:
  explicit StackedDocIdsWithValues(std::shared_ptr<const MergeSources> sources)
      : sources_(std::move(sources)) {}
  void for_each_batch(column_values::BatchSink<RowId> sink) const override;

 private:
  std::shared_ptr<const MergeSources> sources_;
};

// 0, then the running total of values of those rows.
class StackedStartOffsets final : public U64Iterable {
 public:
  explicit StackedStartOffsets(std::shared_ptr<const MergeSources> sources)
      : sources_(std::move(sources)) {}
  void for_each_batch(column_values::BatchSink<uint64_t> sink) const override;

 private:
  std::shared_ptr<const MergeSources> sources_;
};

// The present rows of a shuffled optional merge, in the new numbering.
class ShuffledIndex final : public RowIdIterable {
 public:
  explicit ShuffledIndex(std::shared_ptr<const MergeSources> sources)
      : sources_(std::move(sources)) {}
  void for_each_batch(column_values::BatchSink<RowId> sink) const override;

 private:
  std::shared_ptr<const MergeSources> sources_;
};

// The rows with values and the start offsets of a shuffled multivalued merge.
class ShuffledMultivaluedIndex {
 public:
  explicit ShuffledMultivaluedIndex(std::shared_ptr<const MergeSources> sources)
      : sources_(std::move(sources)) {}
  std::shared_ptr<const RowIdIterable> doc_ids_with_values() const;
  std::shared_ptr<const U64Iterable> start_offsets() const;

 private:
  std::shared_ptr<const MergeSources> sources_;
};

// Describes the merged index. Requires: one source per segment of `order`
// (Empty for a segment without the column), shuffled row addresses naming
// existing segments; `order` outlives the result.
SerializableColumnIndex merge_column_index(std::span<const ColumnIndex> sources,
                                           const MergeRowOrder& order);

}  // namespace morvane::column_index
