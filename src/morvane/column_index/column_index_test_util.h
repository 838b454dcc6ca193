// Test helpers: a plain model of a column (the number of values of every
// row), the distributions of present rows the tests draw from, and the checks
// of an opened ColumnIndex against the model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/column_index/column_index.h"
#include "morvane/column_index/column_index_serializer.h"
#include "morvane/column_index/multivalued_index_builder.h"
#include "morvane/column_index/optional_index_writer.h"
#include "morvane/column_values/u64_based_column_values.h"

namespace morvane::column_index::testing {

// The number of values of every row; positions are handed out row by row.
struct RowModel {
  std::vector<uint32_t> counts;

  RowId num_rows() const { return static_cast<RowId>(counts.size()); }

  Cardinality natural_cardinality() const {
    const uint32_t most = counts.empty() ? 1 : *std::max_element(counts.begin(), counts.end());
    const uint32_t least = counts.empty() ? 1 : *std::min_element(counts.begin(), counts.end());
    if (most > 1) return Cardinality::Multivalued;
    return least == 1 ? Cardinality::Full : Cardinality::Optional;
  }

  std::vector<RowId> present_rows() const {
    std::vector<RowId> rows;
    for (RowId row = 0; row < num_rows(); ++row) {
      if (counts[row] > 0) rows.push_back(row);
    }
    return rows;
  }

  // Entry k: positions owned by rows before k; entry num_rows(): the total.
  std::vector<uint64_t> first_positions() const {
    std::vector<uint64_t> firsts(counts.size() + 1, 0);
    for (size_t row = 0; row < counts.size(); ++row) firsts[row + 1] = firsts[row] + counts[row];
    return firsts;
  }

  static RowModel from_present_rows(RowId num_rows, const std::vector<RowId>& rows) {
    RowModel model;
    model.counts.assign(num_rows, 0);
    for (const RowId row : rows) model.counts[row] = 1;
    return model;
  }
};

// Present rows of `num_rows` rows in the shape `name` (seeded).
inline std::vector<RowId> draw_rows(const std::string& name, RowId num_rows, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<RowId> rows;
  auto keep_if = [&](auto&& pred) {
    for (RowId row = 0; row < num_rows; ++row) {
      if (pred(row)) rows.push_back(row);
    }
  };
  if (name == "empty") {
  } else if (name == "all") {
    keep_if([](RowId) { return true; });
  } else if (name == "every_other") {
    keep_if([](RowId row) { return row % 2 == 0; });
  } else if (name == "one_per_block") {
    for (uint64_t base = 0; base < num_rows; base += ELEMENTS_PER_BLOCK) {
      const uint64_t span = std::min<uint64_t>(ELEMENTS_PER_BLOCK, num_rows - base);
      rows.push_back(static_cast<RowId>(base + rng() % span));
    }
  } else if (name == "block_boundaries") {
    for (const RowId row : {0u, 1u, 65534u, 65535u, 65536u, 65537u, 131071u, 131072u}) {
      if (row < num_rows) rows.push_back(row);
    }
    if (num_rows > 0 && rows.back() != num_rows - 1) rows.push_back(num_rows - 1);
  } else if (name == "dense_next_to_sparse") {
    // Alternating per block: dense random, a few rows, a dense run with the
    // threshold count 5120, 5119 rows (largest sparse block), none.
    keep_if([&](RowId row) {
      const uint32_t offset = row % ELEMENTS_PER_BLOCK;
      switch ((row / ELEMENTS_PER_BLOCK) % 5) {
        case 0: return rng() % 2 == 0;
        case 1: return rng() % 20000 == 0;
        case 2: return offset >= 1000 && offset < 1000 + DENSE_BLOCK_THRESHOLD;
        case 3: return offset % 12 == 0 && offset < 12 * (DENSE_BLOCK_THRESHOLD - 1);
        default: return false;
      }
    });
  } else if (name == "sparse_random") {
    keep_if([&](RowId) { return rng() % 100 == 0; });
  } else if (name == "dense_random") {
    keep_if([&](RowId) { return rng() % 10 != 0; });
  } else {
    ADD_FAILURE() << "unknown distribution " << name;
  }
  return rows;
}

inline const std::vector<std::string>& distribution_names() {
  static const std::vector<std::string> names = {
      "empty",        "all",           "every_other",  "one_per_block",
      "block_boundaries", "dense_next_to_sparse", "sparse_random", "dense_random"};
  return names;
}

// Gives every present row 1 to 4 values.
inline RowModel with_multiple_values(RowModel model, uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (uint32_t& count : model.counts) {
    if (count > 0) count = 1 + static_cast<uint32_t>(rng() % 4);
  }
  return model;
}

// The serialized index of `model` written with `cardinality` (at least the
// model's natural one), through the public writers.
inline std::vector<uint8_t> serialize_model(const RowModel& model, Cardinality cardinality) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  std::vector<RowId> rows = model.present_rows();
  MultivaluedIndexBuilder builder;
  SerializableColumnIndex description = SerializableColumnIndex::full();
  if (cardinality == Cardinality::Optional) {
    description = SerializableColumnIndex::optional(
        {model.num_rows(), std::make_shared<column_values::SpanIterable<RowId>>(
                               std::span<const RowId>(rows))});
  } else if (cardinality == Cardinality::Multivalued) {
    for (RowId row = 0; row < model.num_rows(); ++row) {
      builder.record_row(row);
      for (uint32_t i = 0; i < model.counts[row]; ++i) builder.record_value();
    }
    description = SerializableColumnIndex::multivalued(builder.finish(model.num_rows()));
  }
  Result<uint32_t, IoError> written = serialize_column_index(description, writer);
  EXPECT_TRUE(written.has_value());
  if (written) {
    EXPECT_EQ(*written, bytes.size());
  }
  return bytes;
}

// The version 1 multivalued layout of `model`: one start offset per row.
inline std::vector<uint8_t> serialize_model_v1(const RowModel& model) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(Cardinality::Multivalued)};
  VecWriter writer(bytes);
  const std::vector<uint64_t> firsts = model.first_positions();
  EXPECT_TRUE(column_values::serialize_u64_based_column_values(
                  std::span<const uint64_t>(firsts), column_values::START_OFFSET_CODECS, writer)
                  .has_value());
  return bytes;
}

inline ColumnIndex open_or_fail(const std::vector<uint8_t>& bytes, FormatVersion version) {
  Result<ColumnIndex, IoError> opened = open_column_index(OwnedBytes::from_vector(bytes), version);
  if (!opened) {
    ADD_FAILURE() << "open failed: " << opened.error().to_string();
    return ColumnIndex::empty(0);
  }
  return std::move(opened).value();
}

inline void expect_range(RowIdRange actual, uint64_t start, uint64_t end) {
  EXPECT_EQ(actual.start, start);
  EXPECT_EQ(actual.end, end);
}

// Checks every row operation of `index` against `model`; `full` relaxes the
// checks past the last row, which a full index does not know.
inline void expect_matches_model(const ColumnIndex& index, const RowModel& model,
                                 uint64_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<uint64_t> firsts = model.first_positions();
  const RowId n = model.num_rows();
  const bool full = index.is_full();
  const bool v1 = index.is_multivalued() && index.as_multivalued().is_v1();
  int failures = 0;
  for (RowId row = 0; row < n && failures < 5; ++row) {
    const bool has = model.counts[row] > 0;
    const RowIdRange range = index.value_row_ids(row);
    // Version 1 keeps an offset for every row, so a row without values gets
    // the empty range at its offset.
    const uint64_t start = has || v1 ? firsts[row] : 0;
    const uint64_t end = has || v1 ? firsts[row + 1] : 0;
    if (index.has_value(row) != has || range.start != start || range.end != end) {
      ADD_FAILURE() << "row " << row << ": has_value " << index.has_value(row) << " range ["
                    << range.start << ", " << range.end << "), expected " << has << " [" << start
                    << ", " << end << ")";
      ++failures;
    }
  }
  if (!full) {
    for (const RowId row : {n, n + 1, n + 70000}) {
      EXPECT_FALSE(index.has_value(row)) << row;
      expect_range(index.value_row_ids(row), 0, 0);
    }
  }

  std::mt19937_64 rng(seed);
  const RowId limit = full ? n : n + 2;
  auto clamp_first = [&](RowId row) { return firsts[std::min(row, n)]; };
  std::vector<std::pair<RowId, RowId>> ranges = {{0, n}, {0, 0}, {n, n}, {0, limit}};
  for (int i = 0; i < 200; ++i) {
    RowId a = static_cast<RowId>(rng() % (limit + 1));
    RowId b = static_cast<RowId>(rng() % (limit + 1));
    if (a > b) std::swap(a, b);
    ranges.push_back({a, b});
  }
  for (const auto& [a, b] : ranges) {
    SCOPED_TRACE("rows [" + std::to_string(a) + ", " + std::to_string(b) + ")");
    expect_range(index.docid_range_to_rowids(a, b), clamp_first(a), clamp_first(b));
  }

  // select_batch_in_place: all positions at once, then random subsets from
  // random first rows.
  auto owners = [&](const std::vector<RowId>& positions) {
    std::vector<RowId> rows;
    for (const RowId position : positions) {
      const RowId row = static_cast<RowId>(
          std::upper_bound(firsts.begin(), firsts.end(), position) - firsts.begin() - 1);
      if (rows.empty() || rows.back() != row) rows.push_back(row);
    }
    return rows;
  };
  const uint64_t total = firsts.back();
  std::vector<RowId> all(total);
  std::iota(all.begin(), all.end(), 0);
  std::vector<RowId> selected = all;
  index.select_batch_in_place(0, selected);
  EXPECT_EQ(selected, owners(all));
  for (int i = 0; i < 50 && n > 0; ++i) {
    const RowId first_row = static_cast<RowId>(rng() % n);
    std::vector<RowId> positions;
    const uint64_t keep_one_in = 1 + rng() % 64;
    for (uint64_t p = firsts[first_row]; p < total && positions.size() < 4096; ++p) {
      if (rng() % keep_one_in == 0) positions.push_back(static_cast<RowId>(p));
    }
    std::vector<RowId> batch = positions;
    index.select_batch_in_place(first_row, batch);
    EXPECT_EQ(batch, owners(positions)) << "first row " << first_row;
  }
}

}  // namespace morvane::column_index::testing
