/*
 * Answers each ColumnIndex query by visiting the held variant with one lambda per alternative.
 * Empty acts as if no row has a value. Full maps row k to position k, so row ranges pass through
 * unchanged. OptionalIndex converts between rows and positions by the rank of present rows.
 * MultivaluedIndex handles each query itself.
 */
#include "morvane/column_index/column_index.h"

namespace morvane::column_index {

namespace {

// Merges several lambdas into one visitor, so std::visit picks the handler matching the held
// alternative.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas given.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

// Rows of an Empty column have no value, so Full would be wrong for it, while Optional holds.
Cardinality ColumnIndex::get_cardinality() const {
  return std::visit(
      Overloaded{
          [](const Empty&) { return Cardinality::Optional; },
          [](const Full&) { return Cardinality::Full; },
          [](const OptionalIndex&) { return Cardinality::Optional; },
          [](const MultivaluedIndex&) { return Cardinality::Multivalued; },
      },
      index_);
}

bool ColumnIndex::has_value(RowId row) const {
  return std::visit(
      Overloaded{
          [](const Empty&) { return false; },
          [](const Full&) { return true; },
          [row](const OptionalIndex& index) { return index.contains(row); },
          [row](const MultivaluedIndex& index) { return index.has_value(row); },
      },
      index_);
}

RowIdRange ColumnIndex::value_row_ids(RowId row) const {
  return std::visit(
      Overloaded{
          [](const Empty&) { return RowIdRange{0, 0}; },
          [row](const Full&) { return RowIdRange{row, row + 1}; },
          [row](const OptionalIndex& index) {
            // With present rows {3, 7, 9}, row 7 has rank 1 and gets [1, 2); row 8 is absent and
            // gets [0, 0).
            const std::optional<RowId> rank = index.rank_if_exists(row);
            return rank ? RowIdRange{*rank, *rank + 1} : RowIdRange{0, 0};
          },
          [row](const MultivaluedIndex& index) { return index.value_row_ids(row); },
      },
      index_);
}

RowIdRange ColumnIndex::docid_range_to_rowids(RowId first_row, RowId end_row) const {
  return std::visit(
      Overloaded{
          [](const Empty&) { return RowIdRange{0, 0}; },
          [&](const Full&) { return RowIdRange{first_row, end_row}; },
          [&](const OptionalIndex& index) {
            // The rank of a row is the number of present rows before it: with present rows {3, 7,
            // 9}, rows [4, 10) give [1, 3), the values of rows 7 and 9.
            return RowIdRange{index.rank(first_row), index.rank(end_row)};
          },
          [&](const MultivaluedIndex& index) {
            return index.docid_range_to_rowids(first_row, end_row);
          },
      },
      index_);
}

void ColumnIndex::select_batch_in_place(RowId first_row, std::vector<RowId>& positions) const {
  // For Full, positions already equal rows, so the list is left as is. For Empty, no row owns any
  // position, so the list is cleared.
  std::visit(Overloaded{
                 [&](const Empty&) { positions.clear(); },
                 [](const Full&) {},
                 [&](const OptionalIndex& index) { index.select_batch(positions); },
                 [&](const MultivaluedIndex& index) {
                   // Only the multivalued index takes first_row as the starting row for its scan;
                   // the optional index maps positions to rows without it.
                   index.select_batch_in_place(first_row, positions);
                 },
             },
             index_);
}

}  // namespace morvane::column_index
