/*
 * Checks a segment's fast fields: it opens the columnar, requires exactly max_doc rows, then opens
 * and walks each listed column. For a numeric column, the row index is checked against its value
 * list and then each value against the column's min and max. A text or bytes column first has its
 * dictionary streamed, then the same two checks run on its term-ordinal column, with ordinals also
 * kept below the term count. Each check stops at its first problem, so one damaged column gives
 * one report while the other columns are still checked.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>
#include <vector>

#include "morvane/columnar/columnar_reader.h"
#include "morvane/columnar/dynamic_column.h"
#include "morvane/schema/json_path_writer.h"
#include "vesk_check/component_checks.h"
#include "vesk_check/describe.h"

namespace vesk_check {

namespace {

using morvane::RowId;
using morvane::RowIdRange;
using morvane::columnar::Column;

// A column name as printed: JSON path separators as '.', other control
// bytes as \xNN.
std::string printable_column_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == morvane::JSON_PATH_SEGMENT_SEP) {
      out += '.';
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // E.g. byte 0x01 prints as \x01; bytes from 0x20 up, UTF-8 bytes included, are copied
      // unchanged.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// Values are read in batches of this many, one virtual call per batch.
constexpr size_t VALUE_BATCH = 1024;

// Checks the row index of `column` against its value list: every row's
// values follow the previous row's, and the rows cover the list exactly.
// Returns false (after reporting) when it does not.
template <class T>
bool check_rows(const Column<T>& column, RowId num_rows, const Location& location,
                ProblemList& problems) {
  const RowId num_vals = column.values().num_vals();
  RowId previous_end = 0;
  for (RowId row = 0; row < num_rows; ++row) {
    const RowIdRange range = column.index().value_row_ids(row);
    // Rows without values are skipped and leave previous_end as it was, so empty rows may sit
    // between filled ones.
    if (range.start == range.end) continue;
    // E.g. with 10 values, the ranges 0..3, 3..3, 3..7 and 7..10 pass; 2..5 after 0..3 overlaps
    // and fails, as does 8..12, which runs past the end.
    if (range.start > range.end || range.end > num_vals || range.start < previous_end) {
      add_problem(problems, location,
                  fmt::format("row {} has values {}..{}, after {} of {} values", row, range.start,
                              range.end, previous_end, num_vals));
      return false;
    }
    previous_end = range.end;
  }
  // The last filled row must end exactly at num_vals; e.g. rows ending at value 7 of 10 are
  // reported.
  if (previous_end != num_vals) {
    add_problem(problems, location,
                fmt::format("the rows hold {} of the {} values", previous_end, num_vals));
    return false;
  }
  return true;
}

// Reads every value of `column` and checks it against the column's bounds
// and, when given, against `limit` (exclusive). Returns false when a value is
// out of place.
template <class T>
bool check_values(const Column<T>& column, const Location& location, ProblemList& problems,
                  std::optional<uint64_t> limit = std::nullopt) {
  const auto& values = column.values();
  const RowId num_vals = values.num_vals();
  // Returns before min_value() and max_value() are read, so an empty value list always passes.
  if (num_vals == 0) return true;
  const T min = values.min_value();
  const T max = values.max_value();
  std::array<T, VALUE_BATCH> batch;
  // The last batch is shorter; e.g. 2500 values are read as 1024, 1024 and 452.
  for (uint64_t start = 0; start < num_vals; start += VALUE_BATCH) {
    const size_t n = std::min<uint64_t>(VALUE_BATCH, num_vals - start);
    values.get_range(start, std::span<T>(batch.data(), n));
    for (size_t i = 0; i < n; ++i) {
      const T value = batch[i];
      bool bad = false;
      if constexpr (std::is_floating_point_v<T>) {
        // A NaN value, the only kind unequal to itself, is reported unless the column's min is NaN
        // too; any other value must lie within min..max.
        bad = value != value ? (min == min) : (value < min || value > max);
      } else {
        bad = value < min || value > max;
      }
      if constexpr (std::is_same_v<T, uint64_t>) {
        // Only unsigned columns take a limit: term ordinals must be below the dictionary's term
        // count, so ordinal 5 with 5 terms fails.
        if (limit && value >= *limit) bad = true;
      }
      if (bad) {
        add_problem(problems, location,
                    fmt::format("value #{} lies outside the column's bounds", start + i));
        return false;
      }
    }
  }
  return true;
}

// Streams the dictionary of a text or bytes column: keys strictly
// increasing, as many as it counts.
bool check_dictionary(const morvane::sstable::Dictionary<morvane::sstable::VoidSSTable>& dictionary,
                      const Location& location, ProblemList& problems) {
  auto stream = dictionary.stream();
  if (!stream) {
    add_problem(problems, location,
                "dictionary cannot be read: " + describe(std::move(stream).error()));
    return false;
  }
  std::vector<uint8_t> previous;
  uint64_t count = 0;
  while (true) {
    auto advanced = stream->advance();
    if (!advanced) {
      add_problem(problems, location,
                  fmt::format("dictionary damaged after {} terms: {}", count,
                              describe(std::move(advanced).error())));
      return false;
    }
    if (!*advanced) break;
    const std::span<const uint8_t> key = stream->key();
    // Keys are compared as unsigned bytes and must sort strictly after the previous key, so a
    // repeated key fails as well as one out of order.
    if (count > 0 &&
        !std::lexicographical_compare(previous.begin(), previous.end(), key.begin(), key.end())) {
      add_problem(problems, location,
                  fmt::format("dictionary term #{} does not follow the previous one", count));
      return false;
    }
    previous.assign(key.begin(), key.end());
    ++count;
  }
  if (count != dictionary.num_terms()) {
    add_problem(
        problems, location,
        fmt::format("dictionary counts {} terms but holds {}", dictionary.num_terms(), count));
    return false;
  }
  return true;
}

void check_column(const morvane::columnar::DynamicColumn& column, RowId num_rows,
                  const Location& location, ProblemList& problems) {
  std::visit(
      [&](const auto& typed) {
        using C = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<C, morvane::columnar::BytesColumn> ||
                      std::is_same_v<C, morvane::columnar::StrColumn>) {
          // The dictionary is checked first because the bound on the ordinals below comes from its
          // term count.
          if (!check_dictionary(typed.dictionary(), location, problems)) return;
          const Column<uint64_t>& ords = typed.ords();
          if (!check_rows(ords, num_rows, location, problems)) return;
          check_values(ords, location, problems, typed.num_terms());
        } else {
          if (!check_rows(typed, num_rows, location, problems)) return;
          check_values(typed, location, problems);
        }
      },
      column.get());
}

}  // namespace

void check_fast_fields(const morvane::FileSlice& payload, uint32_t max_doc,
                       const Location& location, ProblemList& problems) {
  auto columnar = morvane::columnar::ColumnarReader::open(payload);
  if (!columnar) {
    add_problem(problems, location,
                "columnar cannot be opened: " + describe(std::move(columnar).error()));
    return;
  }
  // A row count mismatch stops the check here, since every column's row walk uses max_doc as its
  // row count.
  if (columnar->num_rows() != max_doc) {
    add_problem(problems, location,
                fmt::format("{} rows, meta.json says max_doc {}", columnar->num_rows(), max_doc));
    return;
  }
  auto columns = columnar->list_columns();
  if (!columns) {
    add_problem(problems, location,
                "column dictionary damaged: " + describe(std::move(columns).error()));
    return;
  }
  for (const auto& [name, handle] : *columns) {
    const Location column_location = location.with_field(printable_column_name(name));
    auto column = handle.open();
    if (!column) {
      add_problem(problems, column_location,
                  "column cannot be opened: " + describe(std::move(column).error()));
      // A column that cannot be opened is reported, and the remaining columns are still checked.
      continue;
    }
    check_column(*column, max_doc, column_location, problems);
  }
}

}  // namespace vesk_check
