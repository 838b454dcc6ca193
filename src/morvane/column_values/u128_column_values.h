// u128 value lists (IP address columns), stored through a CompactSpace.
//
// Byte layout (fixed-width integers little-endian):
//   VInt      num_vals
//   u8        codec: 1 (compact space; the only defined value)
//   bytes     bit stream of the compact code of every value, width w
//   u64       flags, always 0
//   VIntU128  min value
//   VIntU128  max value
//   VIntU128  num_vals
//   u8        w = width_for_amplitude(largest compact code)
//   bytes     the compact space (compact_space.h)
//   u32       footer length: bytes from flags through the compact space
#pragma once

#include <memory>
#include <span>

#include "morvane/bitpacker/bit_unpacker.h"
#include "morvane/column_values/column_values.h"
#include "morvane/column_values/compact_space.h"
#include "morvane/column_values/iterable.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/write.h"

namespace morvane::column_values {

inline constexpr uint8_t U128_CODEC_COMPACT_SPACE = 1;

// Writes `values` (read twice). Requires: at most 2^32 - 1 values.
// Failures: the writer's.
IoResult serialize_column_values_u128(const Iterable<u128>& values, Write& output);
IoResult serialize_column_values_u128(std::span<const u128> values, Write& output);

// The opened u128 list. Immutable; shareable between threads.
class CompactSpaceDecompressor final : public BatchColumnValues<u128, CompactSpaceDecompressor> {
 public:
  // Opens a list written by serialize_column_values_u128, viewing `bytes`.
  // Failures: a truncated count ("Reach end of buffer while reading VInt"); a
  // missing codec byte ("failed to fill whole buffer"); another codec byte
  // (InvalidData "Unknown code `N`."); a footer length below 8 ("Reach end of
  // buffer while reading VInt"); for damaged data, a footer or code stream
  // that does not fit the bytes ("failed to fill whole buffer") and the
  // compact space's errors.
  static Result<std::shared_ptr<const CompactSpaceDecompressor>, IoError> open(OwnedBytes bytes);

  struct Reader {
    const CompactSpace* compact_space;
    std::span<const uint8_t> data;
    bitpacker::BitUnpacker unpacker;

    u128 value_at(RowId idx) const {
      return compact_space->code_to_value(static_cast<uint32_t>(unpacker.get(idx, data)));
    }
  };
  Reader reader() const { return {&compact_space_, data_.as_slice(), unpacker_}; }
  // Filters on the codes: the value bounds become code bounds.
  void get_row_ids_for_value_range(ValueRange<u128> range, RowIdRange rows,
                                   std::vector<RowId>& positions) const override;
  u128 min_value() const override { return min_value_; }
  u128 max_value() const override { return max_value_; }
  RowId num_vals() const override { return num_vals_; }

  const CompactSpace& compact_space() const { return compact_space_; }
  // The stored code of position idx.
  uint32_t get_code(RowId idx) const {
    return static_cast<uint32_t>(unpacker_.get(idx, data_.as_slice()));
  }
  // Positions of `rows` whose code lies in [low, high] (appended).
  void get_row_ids_for_code_range(uint32_t low, uint32_t high, RowIdRange rows,
                                  std::vector<RowId>& positions) const;

 private:
  CompactSpaceDecompressor(OwnedBytes data, CompactSpace space, bitpacker::BitUnpacker unpacker,
                           u128 min_value, u128 max_value, RowId num_vals)
      : data_(std::move(data)),
        compact_space_(std::move(space)),
        unpacker_(unpacker),
        min_value_(min_value),
        max_value_(max_value),
        num_vals_(num_vals) {}

  OwnedBytes data_;
  CompactSpace compact_space_;
  bitpacker::BitUnpacker unpacker_;
  u128 min_value_;
  u128 max_value_;
  RowId num_vals_;
};

// A u64 view of an opened u128 list whose values are the compact codes, for
// handling an IP column as u64 (range filtering by code).
class CompactSpaceU64Accessor final : public BatchColumnValues<uint64_t, CompactSpaceU64Accessor> {
 public:
  explicit CompactSpaceU64Accessor(std::shared_ptr<const CompactSpaceDecompressor> inner)
      : inner_(std::move(inner)) {}

  struct Reader {
    const CompactSpaceDecompressor* inner;
    uint64_t value_at(RowId idx) const { return inner->get_code(idx); }
  };
  Reader reader() const { return {inner_.get()}; }
  // A range of codes; codes map to values in order, so this equals filtering
  // by the values the bounds stand for.
  void get_row_ids_for_value_range(ValueRange<uint64_t> range, RowIdRange rows,
                                   std::vector<RowId>& positions) const override;
  // Codes of the smallest and largest value.
  uint64_t min_value() const override;
  uint64_t max_value() const override;
  RowId num_vals() const override { return inner_->num_vals(); }

  // The u128 value a code stands for.
  u128 compact_to_u128(uint32_t code) const { return inner_->compact_space().code_to_value(code); }

 private:
  std::shared_ptr<const CompactSpaceDecompressor> inner_;
};

// Opens a u128 list as a u64 list of its codes; failures as for open.
Result<std::shared_ptr<const ColumnValues<uint64_t>>, IoError> open_u128_as_compact_u64(
    OwnedBytes bytes);

}  // namespace morvane::column_values
