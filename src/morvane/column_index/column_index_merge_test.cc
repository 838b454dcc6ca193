/*
 * Checks merge_column_index against a model. Sources of each kind are built from seeded row models
 * and merged in stacked or shuffled order. The resulting description must report the widest
 * cardinality and serialize to the same bytes as the merged model written directly. Fixed cases
 * pin down the cardinality rule and the exact rows and start offsets of small stacked merges. The
 * randomized test covers every source kind, both multivalued versions and both order types.
 */
#include "morvane/column_index/column_index_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "morvane/column_index/column_index_serializer.h"
#include "morvane/column_index/column_index_test_util.h"

namespace morvane::column_index {
namespace {

using testing::open_or_fail;
using testing::RowModel;
using testing::serialize_model;

// One segment of a merge: its model and its opened index.
struct Source {
  RowModel model;
  ColumnIndex index;
  // The cardinality the merge must count this source as.
  Cardinality merge_cardinality;
};

// MultivaluedV1 sources are opened as version 1, so merges also read start offsets that keep an
// entry for every row.
enum class SourceKind { Empty, Full, Optional, MultivaluedV2, MultivaluedV1 };

// The seed picks the row distribution, as seed modulo the number of distributions, and the present
// rows; Empty and Full then overwrite every count with 0 or 1, so the model matches the index
// built from it.
Source make_source(SourceKind kind, RowId num_rows, uint64_t seed) {
  const std::vector<std::string>& names = testing::distribution_names();
  const std::string& name = names[seed % names.size()];
  RowModel model = RowModel::from_present_rows(num_rows, testing::draw_rows(name, num_rows, seed));
  switch (kind) {
    case SourceKind::Empty:
      model.counts.assign(num_rows, 0);
      return {model, ColumnIndex::empty(num_rows),
              num_rows > 0 ? Cardinality::Optional : Cardinality::Full};
    case SourceKind::Full:
      model.counts.assign(num_rows, 1);
      return {model, open_or_fail(serialize_model(model, Cardinality::Full), FormatVersion::V2),
              Cardinality::Full};
    case SourceKind::Optional:
      return {model,
              open_or_fail(serialize_model(model, Cardinality::Optional), FormatVersion::V2),
              Cardinality::Optional};
    case SourceKind::MultivaluedV2:
      model = testing::with_multiple_values(model, seed);
      return {model,
              open_or_fail(serialize_model(model, Cardinality::Multivalued), FormatVersion::V2),
              Cardinality::Multivalued};
    case SourceKind::MultivaluedV1:
      model = testing::with_multiple_values(model, seed);
      return {model, open_or_fail(testing::serialize_model_v1(model), FormatVersion::V1),
              Cardinality::Multivalued};
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return {model, ColumnIndex::empty(0), Cardinality::Full};
}

std::vector<uint8_t> serialize_description(const SerializableColumnIndex& description) {
  std::vector<uint8_t> bytes;
  VecWriter writer(bytes);
  EXPECT_TRUE(serialize_column_index(description, writer).has_value());
  return bytes;
}

// Applies the merge's rule to each source's expected cardinality, so Empty sources count as
// Optional or Full by their row count.
Cardinality expected_cardinality(const std::vector<Source>& sources) {
  Cardinality merged = Cardinality::Full;
  for (const Source& source : sources) merged = std::max(merged, source.merge_cardinality);
  return merged;
}

std::vector<ColumnIndex> indexes_of(const std::vector<Source>& sources) {
  std::vector<ColumnIndex> indexes;
  for (const Source& source : sources) indexes.push_back(source.index);
  return indexes;
}

// Merging must write exactly the bytes of an index built from the merged
// rows directly, and that index must answer like the merged model.
void expect_merge_equals_rebuild(const std::vector<Source>& sources, const MergeRowOrder& order,
                                 const RowModel& merged, uint64_t seed) {
  const std::vector<ColumnIndex> indexes = indexes_of(sources);
  const SerializableColumnIndex description = merge_column_index(indexes, order);
  const Cardinality cardinality = expected_cardinality(sources);
  ASSERT_EQ(description.get_cardinality(), cardinality);
  const std::vector<uint8_t> merged_bytes = serialize_description(description);
  // Serializing twice reads the lazy sources twice: same bytes.
  EXPECT_EQ(serialize_description(description), merged_bytes);
  // The merge must be byte-identical to writing the merged model directly at the same cardinality.
  EXPECT_EQ(merged_bytes, serialize_model(merged, cardinality));
  // A Full result is just the single cardinality byte, already compared above, so only the other
  // cardinalities are opened and queried.
  if (cardinality != Cardinality::Full) {
    testing::expect_matches_model(open_or_fail(merged_bytes, FormatVersion::V2), merged, seed);
  }
}

TEST(ColumnIndexMergeTest, MergedCardinalityIsTheLargest) {
  struct Case {
    const char* name;
    std::vector<std::pair<SourceKind, RowId>> sources;
    Cardinality expected;
  };
  // "no segment" gives Full because the fold starts at Full and never changes; "empty only" with 7
  // rows gives Optional.
  const std::vector<Case> cases = {
      {"full and full", {{SourceKind::Full, 3}, {SourceKind::Full, 4}}, Cardinality::Full},
      {"full and an empty segment of no rows",
       {{SourceKind::Full, 3}, {SourceKind::Empty, 0}},
       Cardinality::Full},
      {"full and an empty segment with rows",
       {{SourceKind::Full, 3}, {SourceKind::Empty, 5}},
       Cardinality::Optional},
      {"optional and multivalued",
       {{SourceKind::Optional, 30}, {SourceKind::MultivaluedV2, 30}},
       Cardinality::Multivalued},
      {"empty only", {{SourceKind::Empty, 7}}, Cardinality::Optional},
      {"no segment", {}, Cardinality::Full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Source> sources;
    std::vector<RowId> row_counts;
    for (const auto& [kind, num_rows] : c.sources) {
      sources.push_back(make_source(kind, num_rows, 3));
      row_counts.push_back(num_rows);
    }
    // The stacked order is built from the same row counts the sources use, so it has one segment
    // per source.
    const MergeRowOrder order(StackMergeOrder::stack(row_counts));
    EXPECT_EQ(merge_column_index(indexes_of(sources), order).get_cardinality(), c.expected);
  }
}

// The second segment starts at offset 3, so its rows 0 and 2 become 3 and 5; the merged row count
// is 3 + 4 = 7.
TEST(ColumnIndexMergeTest, StackedMergeOfTwoOptionalSegments) {
  // Rows {1} of 3 and {0, 2} of 4 give rows {1, 3, 5} of 7.
  const std::vector<Source> sources = {
      {RowModel{{0, 1, 0}}, open_or_fail(serialize_model(RowModel{{0, 1, 0}},
                                                         Cardinality::Optional),
                                         FormatVersion::V2),
       Cardinality::Optional},
      {RowModel{{1, 0, 1, 0}}, open_or_fail(serialize_model(RowModel{{1, 0, 1, 0}},
                                                            Cardinality::Optional),
                                            FormatVersion::V2),
       Cardinality::Optional},
  };
  const std::vector<RowId> row_counts = {3, 4};
  const MergeRowOrder order(StackMergeOrder::stack(row_counts));
  const SerializableColumnIndex description = merge_column_index(indexes_of(sources), order);
  std::vector<RowId> rows;
  description.as_optional().non_null_row_ids->for_each([&](RowId row) { rows.push_back(row); });
  EXPECT_EQ(rows, (std::vector<RowId>{1, 3, 5}));
  EXPECT_EQ(description.as_optional().num_rows, 7u);
}

// The full segment gives rows 0 and 1 with one value each; the second segment starts at offset 2,
// so its rows 3 and 5 become 5 and 7. The offsets 0, 1, 2, 4, 5 accumulate 1, 1, 2, 1.
TEST(ColumnIndexMergeTest, StackedMultivaluedStartOffsetsCountEveryValue) {
  // A full segment of 2 rows, then rows 3 [2 values] and 5 [1 value] of 8.
  RowModel multi;
  multi.counts = {0, 0, 0, 2, 0, 1, 0, 0};
  const std::vector<Source> sources = {
      make_source(SourceKind::Full, 2, 1),
      {multi, open_or_fail(serialize_model(multi, Cardinality::Multivalued), FormatVersion::V2),
       Cardinality::Multivalued},
  };
  const std::vector<RowId> row_counts = {2, 8};
  const MergeRowOrder order(StackMergeOrder::stack(row_counts));
  const SerializableColumnIndex description = merge_column_index(indexes_of(sources), order);
  std::vector<RowId> rows;
  std::vector<uint64_t> starts;
  description.as_multivalued().doc_ids_with_values.non_null_row_ids->for_each(
      [&](RowId row) { rows.push_back(row); });
  description.as_multivalued().start_offsets->for_each([&](uint64_t s) { starts.push_back(s); });
  EXPECT_EQ(rows, (std::vector<RowId>{0, 1, 5, 7}));
  EXPECT_EQ(starts, (std::vector<uint64_t>{0, 1, 2, 4, 5}));
}

// Random sources of every kind, merged stacked and shuffled.
TEST(ColumnIndexMergeTest, MergesEqualRebuildingFromTheMergedRows) {
  const std::vector<SourceKind> kinds = {SourceKind::Empty, SourceKind::Full,
                                         SourceKind::Optional, SourceKind::MultivaluedV2,
                                         SourceKind::MultivaluedV1};
  // Forty seeds each draw 1 to 4 sources of random kinds; a source has 0 to 1999 rows, or 65530 to
  // 65549 rows with a chance of one in eight.
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::vector<Source> sources;
    std::vector<RowId> row_counts;
    const size_t num_sources = 1 + rng() % 4;
    for (size_t s = 0; s < num_sources; ++s) {
      // A few sources cross a block boundary; the rest are small.
      const RowId num_rows = static_cast<RowId>(rng() % 8 == 0 ? 65530 + rng() % 20
                                                               : rng() % 2000);
      const SourceKind kind = kinds[rng() % kinds.size()];
      // seed * 10 + s gives each source in a run its own seed, because s stays below 4.
      sources.push_back(make_source(kind, num_rows, seed * 10 + s));
      row_counts.push_back(num_rows);
    }

    {
      SCOPED_TRACE("stacked");
      RowModel merged;
      // A stacked merge keeps every row in segment order, so the expected model is the
      // concatenation of the sources' counts.
      for (const Source& source : sources) {
        merged.counts.insert(merged.counts.end(), source.model.counts.begin(),
                             source.model.counts.end());
      }
      // The order is a temporary that lives until the call returns, which outlasts the description
      // created and used inside it.
      expect_merge_equals_rebuild(sources, MergeRowOrder(StackMergeOrder::stack(row_counts)),
                                  merged, seed);
    }
    {
      SCOPED_TRACE("shuffled");
      ShuffleMergeOrder shuffle;
      for (uint32_t s = 0; s < sources.size(); ++s) {
        for (RowId row = 0; row < row_counts[s]; ++row) {
          // Drop about a third of the rows, as deletes do.
          if (rng() % 3 != 0) shuffle.new_row_id_to_old_row_id.push_back({s, row});
        }
      }
      // Shuffling with the seeded rng keeps each seed's order reproducible.
      std::shuffle(shuffle.new_row_id_to_old_row_id.begin(),
                   shuffle.new_row_id_to_old_row_id.end(), rng);
      RowModel merged;
      // New row i takes the value count of the old row its address names, so the model follows the
      // shuffled numbering.
      for (const RowAddr& addr : shuffle.new_row_id_to_old_row_id) {
        merged.counts.push_back(sources[addr.segment_ord].model.counts[addr.row_id]);
      }
      expect_merge_equals_rebuild(sources, MergeRowOrder(std::move(shuffle)), merged, seed);
    }
  }
}

}  // namespace
}  // namespace morvane::column_index
