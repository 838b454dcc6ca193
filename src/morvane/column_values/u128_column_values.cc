/*
 * Stores a list of u128 values as bit-packed compact codes and reopens it either as u128 values or
 * as a u64 list of the codes themselves. Writing makes two passes over the values. The first
 * gathers the sorted distinct values to build a CompactSpace, whose largest code fixes the bit
 * width. The second writes each value's code through a BitStreamWriter, then a footer with the
 * bounds, width and space follows, closed by its own length. Opening reads that trailing length to
 * split code bytes from footer and keeps only a slice of the code bytes; range queries on either
 * view become code-range scans.
 */
#include "morvane/column_values/u128_column_values.h"

#include <algorithm>
#include <string>

#include "morvane/bitpacker/bit_packer.h"
#include "morvane/column_values/bit_stream_writer.h"
#include "morvane/column_values/packed_code_filter.h"
#include "morvane/common/vint.h"

namespace morvane::column_values {

namespace {

// Renders a number in decimal for error messages; here it formats the codec byte.
std::string u128_decimal(uint64_t value) { return std::to_string(value); }

}  // namespace

IoResult serialize_column_values_u128(const Iterable<u128>& values, Write& output) {
  std::vector<u128> distinct;
  uint64_t num_values = 0;
  // Every value, duplicates included, is copied here; sort then unique shrink the copy to the
  // distinct set, while num_values keeps the full count.
  values.for_each([&](u128 value) {
    distinct.push_back(value);
    ++num_values;
  });
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Row ids and codes are 32-bit, so the count must fit in a u32 before the space is built.
  MORVANE_CHECK(num_values <= UINT32_MAX, "assertion failed: num_vals <= u32::MAX");
  const CompactSpace space = get_compact_space(distinct, static_cast<uint32_t>(num_values));
  // An empty list gives 0 for both bounds.
  const u128 min_value = distinct.empty() ? 0 : distinct.front();
  const u128 max_value = distinct.empty() ? 0 : distinct.back();

  // The largest value's code must exist and be the space's last code, so its width covers every
  // code; for example, a largest code of 5 needs 3 bits.
  const std::optional<uint32_t> max_code = space.value_to_code(max_value);
  MORVANE_CHECK(max_code.has_value(), "could not convert max value to compact space");
  MORVANE_CHECK(*max_code == space.ranges().back().last_code(),
                "assertion failed: max code is the last code of the space");
  const uint8_t num_bits = bitpacker::width_for_amplitude(*max_code);

  // Header: the VInt count, then the codec byte, which is the order open reads them in.
  std::vector<uint8_t> header;
  VInt::serialize_into_vec(num_values, header);
  header.push_back(U128_CODEC_COMPACT_SPACE);
  MORVANE_TRY(output.write_all(std::span<const uint8_t>(header)));

  BitStreamWriter writer(output);
  IoResult status = Ok();
  // for_each cannot stop early, so after the first failure each later call returns at once and the
  // first error is kept.
  values.for_each([&](u128 value) {
    if (!status) return;
    const std::optional<uint32_t> code = space.value_to_code(value);
    if (!code) {
      status = Err(IoError::invalid_data("Could not convert value to compact_space. This is a bug."));
      return;
    }
    status = writer.write(*code, num_bits);
  });
  MORVANE_TRY(std::move(status));
  // The stream is closed before the footer is written, because open finds where the codes end by
  // measuring the footer back from the tail.
  MORVANE_TRY(writer.close());

  // Eight zero bytes fill the u64 flags field, which open reads and ignores.
  std::vector<uint8_t> footer(8, 0);  // flags
  VIntU128::serialize_into_vec(min_value, footer);
  VIntU128::serialize_into_vec(max_value, footer);
  // The count is written again here; open skips this copy and uses the header's.
  VIntU128::serialize_into_vec(num_values, footer);
  footer.push_back(num_bits);
  space.serialize_into(footer);
  uint8_t len_bytes[4];
  // The length is taken before its own four bytes are appended, so it covers flags through the
  // compact space only.
  store_u32_le(len_bytes, static_cast<uint32_t>(footer.size()));
  footer.insert(footer.end(), len_bytes, len_bytes + 4);
  return output.write_all(std::span<const uint8_t>(footer));
}

IoResult serialize_column_values_u128(std::span<const u128> values, Write& output) {
  return serialize_column_values_u128(SpanIterable<u128>(values), output);
}

Result<std::shared_ptr<const CompactSpaceDecompressor>, IoError> CompactSpaceDecompressor::open(
    OwnedBytes bytes) {
  ByteReader reader = bytes.reader();
  MORVANE_ASSIGN_OR_RETURN(const uint64_t num_vals, VInt::deserialize_u64(reader));
  MORVANE_ASSIGN_OR_RETURN(const uint8_t codec, reader.read_u8());
  if (codec != U128_CODEC_COMPACT_SPACE) {
    return Err(IoError::invalid_data("Unknown code `" + u128_decimal(codec) + "`."));
  }
  const std::span<const uint8_t> rest = reader.remaining();
  if (rest.size() < 4) return Err(IoError::unexpected_eof());
  const uint32_t footer_len = load_u32_le(rest.data() + rest.size() - 4);
  // Less than 8 bytes cannot even hold the flags field.
  if (footer_len < 8) return Err(vint_end_of_buffer_error());
  // Widened to 64 bits so that a footer length near UINT32_MAX plus 4 cannot wrap around.
  if (uint64_t{footer_len} + 4 > rest.size()) return Err(IoError::unexpected_eof());
  // The code stream is whatever lies between the header and the footer.
  const size_t data_len = rest.size() - 4 - footer_len;

  ByteReader footer(rest.subspan(data_len, footer_len));
  MORVANE_TRY(footer.read_u64_le());  // flags
  MORVANE_ASSIGN_OR_RETURN(const VIntU128 min_value, VIntU128::deserialize(footer));
  MORVANE_ASSIGN_OR_RETURN(const VIntU128 max_value, VIntU128::deserialize(footer));
  MORVANE_TRY(VIntU128::deserialize(footer));  // num_vals again
  MORVANE_ASSIGN_OR_RETURN(const uint8_t num_bits, footer.read_u8());
  MORVANE_ASSIGN_OR_RETURN(const auto unpacker, bitpacker::BitUnpacker::try_new(num_bits));
  MORVANE_ASSIGN_OR_RETURN(CompactSpace space, CompactSpace::deserialize(footer));

  if (num_vals > UINT32_MAX) return Err(IoError::invalid_data("Invalid data"));
  // Bits are rounded up to whole bytes: 10 values at 3 bits are 30 bits, so 4 bytes. The count is
  // at most 2^32 - 1 here and the width a byte, so the product fits in 64 bits.
  if ((num_vals * num_bits + 7) / 8 > data_len) return Err(IoError::unexpected_eof());
  // rest begins right after the header, so its offset is the total length minus its size; only the
  // code bytes are kept, as the footer is already parsed.
  const size_t data_start = bytes.len() - rest.size();
  return std::shared_ptr<const CompactSpaceDecompressor>(new CompactSpaceDecompressor(
      bytes.slice({data_start, data_start + data_len}), std::move(space), unpacker,
      min_value.val, max_value.val, static_cast<RowId>(num_vals)));
}

void CompactSpaceDecompressor::get_row_ids_for_code_range(uint32_t low, uint32_t high,
                                                          RowIdRange rows,
                                                          std::vector<RowId>& positions) const {
  append_rows_with_codes(unpacker_, data_.as_slice(), low, high, rows, num_vals_, positions);
}

void CompactSpaceDecompressor::get_row_ids_for_value_range(ValueRange<u128> range,
                                                           RowIdRange rows,
                                                           std::vector<RowId>& positions) const {
  // The value bounds become code bounds; when the range maps to no code, nothing is appended.
  const auto codes = compact_space_.value_range_to_code_range({range.start, range.end});
  if (!codes) return;
  get_row_ids_for_code_range(codes->first, codes->second, rows, positions);
}

void CompactSpaceU64Accessor::get_row_ids_for_value_range(ValueRange<uint64_t> range,
                                                          RowIdRange rows,
                                                          std::vector<RowId>& positions) const {
  // A reversed range, or one starting above every 32-bit code, matches nothing.
  if (range.end < range.start || range.start > UINT32_MAX) return;
  // The end is clamped to the largest code: {5, 2^40} scans codes 5 through 4294967295.
  const uint32_t high = range.end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(range.end);
  inner_->get_row_ids_for_code_range(static_cast<uint32_t>(range.start), high, rows, positions);
}

uint64_t CompactSpaceU64Accessor::min_value() const {
  // Yields 0 when the stored minimum has no code.
  return inner_->compact_space().value_to_code(inner_->min_value()).value_or(0);
}

uint64_t CompactSpaceU64Accessor::max_value() const {
  return inner_->compact_space().value_to_code(inner_->max_value()).value_or(0);
}

Result<std::shared_ptr<const ColumnValues<uint64_t>>, IoError> open_u128_as_compact_u64(
    OwnedBytes bytes) {
  MORVANE_ASSIGN_OR_RETURN(auto decompressor, CompactSpaceDecompressor::open(std::move(bytes)));
  return std::shared_ptr<const ColumnValues<uint64_t>>(
      std::make_shared<CompactSpaceU64Accessor>(std::move(decompressor)));
}

}  // namespace morvane::column_values
