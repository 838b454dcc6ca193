// Damaged columnar files: every open and read either fails with an error or
// returns some answer; none may crash, hang or allocate without bound (the
// sanitizer build checks the memory side).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "morvane/columnar/columnar_test_util.h"
#include "morvane/columnar/merge_columnar.h"

namespace morvane::columnar {
namespace {

std::vector<uint8_t> sample_file(uint64_t seed) {
  std::mt19937_64 rng(seed);
  ColumnarWriter writer;
  const RowId num_rows = 200;
  for (RowId row = 0; row < num_rows; ++row) {
    writer.record_numerical(row, "full", NumericalValue::i64(static_cast<int64_t>(rng() % 1000) - 500));
    if (rng() % 2) writer.record_numerical(row, "opt", NumericalValue::f64(static_cast<double>(rng() % 100)));
    for (uint64_t i = rng() % 3; i > 0; --i) writer.record_str(row, "multi", std::string(1 + rng() % 3, 'a' + rng() % 3));
    if (rng() % 3 == 0) writer.record_ip_addr(row, "ip", static_cast<u128>(rng()) << (rng() % 64));
    if (rng() % 5 == 0) writer.record_bool(row, "b", true);
    writer.record_datetime(row, "d", static_cast<int64_t>(rng() % 100000));
    if (rng() % 4 == 0) writer.record_bytes(row, "raw", std::vector<uint8_t>(rng() % 4, 7));
  }
  return testing::serialize_to_bytes(writer, num_rows);
}

// Opens everything in `bytes` and reads every value; returns whether any
// step failed with an error.
bool exercise(const std::vector<uint8_t>& bytes) {
  auto reader = testing::open_bytes(bytes);
  if (!reader) return true;
  auto columns = reader->list_columns();
  if (!columns) return true;
  bool failed = false;
  // Rows beyond the real ones are asked for too: answers may be wrong, but
  // reading must stay safe. The count is capped so that a damaged row count
  // cannot make the loop long.
  const RowId rows_to_read = std::min<RowId>(reader->num_rows(), 400);
  for (const auto& [name, handle] : *columns) {
    auto by_name = reader->read_columns(name);
    if (!by_name) failed = true;
    auto column = handle.open();
    if (!column) {
      failed = true;
      continue;
    }
    std::visit(
        [&](const auto& typed) {
          using C = std::decay_t<decltype(typed)>;
          if constexpr (std::is_same_v<C, BytesColumn> || std::is_same_v<C, StrColumn>) {
            std::vector<uint64_t> ords;
            std::vector<uint8_t> term;
            for (RowId row = 0; row < rows_to_read; ++row) {
              ords.clear();
              typed.term_ords(row, ords);
              for (const uint64_t ord : ords) {
                if (!typed.dictionary().ord_to_term(ord, term)) failed = true;
              }
            }
          } else {
            using T = std::decay_t<decltype(typed.values().get_val(0))>;
            std::vector<T> values;
            for (RowId row = 0; row < rows_to_read; ++row) {
              values.clear();
              typed.values_for_doc(row, values);
            }
          }
        },
        column->get());
    (void)handle.open_u64_lenient();
  }
  return failed;
}

TEST(ColumnarDamageTest, MutatedFilesNeverCrash) {
  const uint64_t seed = 99;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const std::vector<uint8_t> original = sample_file(seed);
  ASSERT_FALSE(exercise(original));
  int errors = 0;
  for (int round = 0; round < 600; ++round) {
    std::vector<uint8_t> bytes = original;
    switch (rng() % 3) {
      case 0:  // flip a few bits
        for (uint64_t n = 1 + rng() % 3; n > 0; --n) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // overwrite a byte, often near the end where the footers are
        bytes[bytes.size() - 1 - rng() % std::min<size_t>(bytes.size(), rng() % 2 ? 64 : bytes.size())] =
            static_cast<uint8_t>(rng());
        break;
      default:  // truncate
        bytes.resize(rng() % bytes.size());
        break;
    }
    if (exercise(bytes)) ++errors;
  }
  // Some damage must have been detected as such.
  EXPECT_GT(errors, 0);
}

// Merges a mutated file with the intact one. Damage found while merging is an
// error; a merge that succeeds writes a file that opens with the merged row
// count. Both outcomes must occur, or the loop did not exercise the merger.
TEST(ColumnarDamageTest, MergingMutatedFilesNeverCrashes) {
  const uint64_t seed = 5;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const std::vector<uint8_t> original = sample_file(seed);
  size_t opened = 0;
  size_t merged = 0;
  size_t refused = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<uint8_t> bytes = original;
    for (uint64_t n = 1 + rng() % 3; n > 0; --n) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    auto damaged = testing::open_bytes(bytes);
    if (!damaged) continue;
    ++opened;
    std::vector<ColumnarReader> readers = {*damaged, testing::open_bytes(original).value()};
    std::vector<uint8_t> out_bytes;
    VecWriter out(out_bytes);
    const RowId damaged_rows = std::min<RowId>(damaged->num_rows(), 400);
    RowId merged_rows = 0;
    IoResult result = Ok();
    if (rng() % 2) {
      merged_rows = damaged_rows + 200;
      result = merge_columnar(readers, {}, MergeRowOrder(StackMergeOrder::stack(std::vector<RowId>{damaged_rows, 200})), out);
    } else {
      ShuffleMergeOrder order;
      for (RowId r = 0; r < 200; r += 3) order.new_row_id_to_old_row_id.push_back({static_cast<uint32_t>(r % 2), r});
      merged_rows = static_cast<RowId>(order.new_row_id_to_old_row_id.size());
      result = merge_columnar(readers, {}, MergeRowOrder(order), out);
    }
    if (!result) {
      ++refused;
      continue;
    }
    ++merged;
    auto reopened = testing::open_bytes(out_bytes);
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    EXPECT_EQ(reopened->num_rows(), merged_rows);
    EXPECT_TRUE(reopened->list_columns());
  }
  std::printf("ColumnarDamageTest: %zu of 300 mutated files opened, %zu merged, %zu merges refused\n",
              opened, merged, refused);
  EXPECT_GT(merged, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace morvane::columnar
