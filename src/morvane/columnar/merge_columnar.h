// merge_columnar: writes the columnar file of a merged segment from the
// columnar files of its source segments.
//
// Columns are grouped by (name, type category); a group becomes one column
// of the required type if one is given, else of the single type present,
// else (several numerical types) of the numerical type that holds every
// source column's minimum and maximum. Rows follow the merge row order:
// stacked (source after source) or shuffled (an explicit list of source
// rows). Dictionary columns merge their dictionaries; with a shuffled order,
// terms no remaining row uses are dropped.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "morvane/column_index/merge_row_order.h"
#include "morvane/columnar/column_type.h"
#include "morvane/columnar/columnar_reader.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"

namespace morvane::columnar {

using column_index::MergeRowOrder;
using column_index::RowAddr;
using column_index::ShuffleMergeOrder;
using column_index::StackMergeOrder;

// Requires: `order` covers exactly `readers` (one source per reader, in
// order). Failures: two required columns of one name and category:
// InvalidInput "Required column conflicts with another required column of
// the same type category."; a source column whose values the merged type
// cannot hold: InvalidInput "Cannot coerce column of type `<from>` to
// `<to>`"; the readers' errors; `out`'s.
IoResult merge_columnar(const std::vector<ColumnarReader>& readers,
                        const std::vector<std::pair<std::string, ColumnType>>& required_columns,
                        const MergeRowOrder& order, Write& out);

}  // namespace morvane::columnar
