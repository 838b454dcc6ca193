/*
 * Stores a u64 column as fixed-width codes (value - min) / gcd after its ColumnStats, and reads
 * each value back as min + gcd * code. The estimate comes from the statistics alone. serialize
 * writes the statistics, then streams the codes through a BitStreamWriter. load parses the
 * statistics and wraps the remaining bytes in BitpackedReader, which decodes values one at a time
 * or in bulk and filters value ranges on the codes.
 */
#include "morvane/column_values/bitpacked_codec.h"

#include "morvane/bitpacker/bit_unpacker.h"
#include "morvane/column_values/bit_stream_writer.h"
#include "morvane/column_values/packed_code_filter.h"

namespace morvane::column_values {

namespace {

// Bytes for num_values codes of num_bits each, rounded up: 1000 values at 3 bits need 3007 / 8 =
// 375 bytes.
uint64_t bit_stream_len(uint64_t num_values, uint8_t num_bits) {
  return (num_values * num_bits + 7) / 8;
}

class BitpackedReader final : public BatchColumnValues<uint64_t, BitpackedReader> {
 public:
  BitpackedReader(OwnedBytes data, ColumnStats stats)
      : data_(std::move(data)),
        stats_(stats),
        unpacker_(bitpacker::width_for_amplitude(stats.amplitude())) {}

  struct Reader {
    std::span<const uint8_t> data;
    uint64_t min_value;
    uint64_t gcd;
    bitpacker::BitUnpacker unpacker;

    uint64_t value_at(RowId idx) const { return min_value + gcd * unpacker.get(idx, data); }
  };
  Reader reader() const { return {data_.as_slice(), stats_.min_value, stats_.gcd, unpacker_}; }

  // Unpacks the codes in bulk, then scales them in place.
  void decode_range(uint64_t start, std::span<uint64_t> output) const {
    unpacker_.get_batch(static_cast<RowId>(start), output, data_.as_slice());
    const uint64_t min_value = stats_.min_value;
    const uint64_t gcd = stats_.gcd;
    // With min 0 and gcd 1 the codes already are the values, so the scaling pass is skipped.
    if (min_value == 0 && gcd == 1) return;
    for (uint64_t& value : output) value = min_value + gcd * value;
  }

  // Works on the stored codes: the value range becomes a code range (lower
  // bound rounded up, upper bound rounded down), filtered without decoding.
  void get_row_ids_for_value_range(ValueRange<uint64_t> range, RowIdRange rows,
                                   std::vector<RowId>& positions) const override {
    // If the range is empty or lies wholly outside [min, max], no rows match and positions is left
    // as it was.
    if (range.end < range.start || range.end < stats_.min_value ||
        range.start > stats_.max_value) {
      return;
    }
    // Example with min 10, gcd 5 and range [12, 27]: low_delta 2 rounds up to code 1 (value 15),
    // and 17 / 5 rounds down to code 3 (value 25).
    const uint64_t low = range.start > stats_.min_value ? range.start : stats_.min_value;
    const uint64_t low_delta = low - stats_.min_value;
    const uint64_t code_start = low_delta / stats_.gcd + (low_delta % stats_.gcd != 0 ? 1 : 0);
    const uint64_t code_end = (range.end - stats_.min_value) / stats_.gcd;
    append_rows_with_codes(unpacker_, data_.as_slice(), code_start, code_end, rows,
                           stats_.num_rows, positions);
  }

  uint64_t min_value() const override { return stats_.min_value; }
  uint64_t max_value() const override { return stats_.max_value; }
  RowId num_vals() const override { return stats_.num_rows; }

 private:
  OwnedBytes data_;
  ColumnStats stats_;
  bitpacker::BitUnpacker unpacker_;
};

}  // namespace

std::optional<uint64_t> BitpackedCodecEstimator::estimate(const ColumnStats& stats) const {
  const uint8_t num_bits = bitpacker::width_for_amplitude(stats.amplitude());
  return stats.num_bytes() + bit_stream_len(stats.num_rows, num_bits);
}

IoResult BitpackedCodecEstimator::serialize(const ColumnStats& stats,
                                            const Iterable<uint64_t>& values,
                                            Write& output) const {
  MORVANE_TRY(stats.serialize(output));
  const uint8_t num_bits = bitpacker::width_for_amplitude(stats.amplitude());
  const DividerU64 divider(stats.gcd);
  BitStreamWriter writer(output);
  IoResult status = Ok();
  values.for_each([&](uint64_t value) {
    // The callback cannot stop the iteration, so after the first failed write the remaining values
    // are skipped and the error is kept.
    if (!status) return;
    status = writer.write(divider.divide(value - stats.min_value), num_bits);
  });
  MORVANE_TRY(std::move(status));
  return writer.close();
}

Result<std::shared_ptr<const ColumnValues<uint64_t>>, IoError> BitpackedCodec::load(
    OwnedBytes bytes) {
  ByteReader reader = bytes.reader();
  MORVANE_ASSIGN_OR_RETURN(const ColumnStats stats, ColumnStats::deserialize(reader));
  // Drops the statistics bytes the reader consumed, leaving the bit stream at the start.
  bytes.advance(bytes.len() - reader.len());
  const uint8_t num_bits = bitpacker::width_for_amplitude(stats.amplitude());
  if (bit_stream_len(stats.num_rows, num_bits) > bytes.len()) {
    return Err(IoError::unexpected_eof());
  }
  return std::shared_ptr<const ColumnValues<uint64_t>>(
      std::make_shared<BitpackedReader>(std::move(bytes), stats));
}

}  // namespace morvane::column_values
