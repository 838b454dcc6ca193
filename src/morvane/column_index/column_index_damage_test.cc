// Damaged column indexes: opening either fails with an error or gives an
// index whose every operation, merge and rewrite stays within its bytes
// (checked by running under the sanitizers) and terminates.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "morvane/column_index/column_index_merge.h"
#include "morvane/column_index/column_index_serializer.h"
#include "morvane/column_index/column_index_test_util.h"

namespace morvane::column_index {
namespace {

using testing::RowModel;

struct Valid {
  std::string name;
  RowId num_rows;
  std::vector<uint8_t> bytes;
  FormatVersion version;
};

std::vector<Valid> valid_indexes() {
  std::vector<Valid> valid;
  uint64_t seed = 40;
  for (const char* name : {"every_other", "block_boundaries", "dense_next_to_sparse",
                                   "sparse_random", "one_per_block"}) {
    for (const RowId num_rows : {RowId{300}, RowId{70000}}) {
      ++seed;
      const RowModel optional =
          RowModel::from_present_rows(num_rows, testing::draw_rows(name, num_rows, seed));
      const RowModel multi = testing::with_multiple_values(optional, seed);
      valid.push_back({std::string(name) + " optional", num_rows,
                       testing::serialize_model(optional, Cardinality::Optional),
                       FormatVersion::V2});
      valid.push_back({std::string(name) + " multivalued", num_rows,
                       testing::serialize_model(multi, Cardinality::Multivalued),
                       FormatVersion::V2});
      valid.push_back(
          {std::string(name) + " multivalued v1", num_rows, testing::serialize_model_v1(multi), FormatVersion::V1});
    }
  }
  return valid;
}

std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0: {  // a few random bytes anywhere
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips && !bytes.empty(); ++i) {
        bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
      }
      break;
    }
    case 1: {  // the trailer, where lengths and records live
      const size_t tail = std::min<size_t>(bytes.size(), 16);
      for (int i = 0; i < 2 && tail > 0; ++i) {
        bytes[bytes.size() - 1 - rng() % tail] = static_cast<uint8_t>(rng());
      }
      break;
    }
    case 2:  // the header: cardinality and row count
      for (size_t i = 0; i < std::min<size_t>(bytes.size(), 4); ++i) {
        if (rng() % 2) bytes[i] = static_cast<uint8_t>(rng());
      }
      break;
    case 3:  // truncated
      bytes.resize(rng() % (bytes.size() + 1));
      break;
    default:  // bytes added at the end
      for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i) {
        bytes.push_back(static_cast<uint8_t>(rng()));
      }
      break;
  }
  return bytes;
}

// Runs every operation on rows around the segment's rows; the answers are
// not checked, only that they come back.
void exercise(const ColumnIndex& index, RowId num_rows, std::mt19937_64& rng) {
  uint64_t sink = 0;
  std::vector<RowId> rows = {0, num_rows, num_rows + 1, UINT32_MAX, 65535, 65536};
  for (int i = 0; i < 300; ++i) rows.push_back(static_cast<RowId>(rng() % (num_rows + 70000)));
  for (const RowId row : rows) {
    sink += index.has_value(row);
    const RowIdRange range = index.value_row_ids(row);
    sink += range.end - range.start;
    const RowIdRange rows_range = index.docid_range_to_rowids(row / 2, row);
    sink += rows_range.start;
  }
  for (int i = 0; i < 20; ++i) {
    const RowId first_row = static_cast<RowId>(rng() % (num_rows + 2));
    std::vector<RowId> positions;
    RowId position = static_cast<RowId>(rng() % 100);
    for (int k = 0, n = static_cast<int>(rng() % 200); k < n; ++k) {
      positions.push_back(position);
      position += static_cast<RowId>(rng() % 50);
    }
    index.select_batch_in_place(first_row, positions);
    sink += positions.size();
  }
  if (index.is_optional()) {
    index.as_optional().for_each_present_row([&](RowId row) { sink += row; });
  }
  EXPECT_GE(sink, 0u);
}

// Merges the damaged index with an intact one and writes the result: the
// writer's own contracts (ascending rows below the row count) must hold.
void merge_and_rewrite(const ColumnIndex& damaged, RowId num_rows, std::mt19937_64& rng) {
  const std::vector<ColumnIndex> sources = {damaged, ColumnIndex::full()};
  const std::vector<RowId> row_counts = {num_rows, 10};
  const MergeRowOrder stacked(StackMergeOrder::stack(row_counts));
  ShuffleMergeOrder shuffle;
  for (int i = 0; i < 500; ++i) {
    const uint32_t source = static_cast<uint32_t>(rng() % 2);
    shuffle.new_row_id_to_old_row_id.push_back(
        {source, static_cast<RowId>(rng() % row_counts[source])});
  }
  const MergeRowOrder shuffled(std::move(shuffle));
  for (const MergeRowOrder* order : {&stacked, &shuffled}) {
    std::vector<uint8_t> out;
    VecWriter writer(out);
    Result<uint32_t, IoError> written =
        serialize_column_index(merge_column_index(sources, *order), writer);
    EXPECT_TRUE(written.has_value());
  }
}

TEST(ColumnIndexDamageTest, MutatedIndexesGiveErrorsOrBoundedAnswers) {
  const std::vector<Valid> valid = valid_indexes();
  std::mt19937_64 rng(20260615);
  int opened = 0;
  int refused = 0;
  for (int round = 0; round < 1500; ++round) {
    const Valid& source = valid[rng() % valid.size()];
    const std::vector<uint8_t> bytes = mutate(source.bytes, rng);
    Result<ColumnIndex, IoError> index =
        open_column_index(OwnedBytes::from_vector(bytes), source.version);
    if (!index) {
      ++refused;
      EXPECT_FALSE(index.error().message().empty());
      continue;
    }
    ++opened;
    SCOPED_TRACE(source.name + " round " + std::to_string(round));
    exercise(*index, source.num_rows, rng);
    merge_and_rewrite(*index, source.num_rows, rng);
  }
  // Both outcomes occur, so the loop reaches the operations and the checks.
  EXPECT_GT(opened, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace morvane::column_index
