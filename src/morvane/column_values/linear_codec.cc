/*
 * Stores a u64 list as the residuals against a fixed-point line, bit-packed at one width. The
 * estimator must see every value, in position order, through collect_batch or collect_one;
 * finalize then runs once, before estimate or serialize. It trains the line on the first
 * LINE_ESTIMATION_BLOCK_LEN values only, and tracks the lowest and highest deviation of every
 * value from that line. serialize writes the stats, the line, a width byte and the residuals. load
 * reads the same layout back into a LinearReader, which adds the line to each unpacked residual.
 */
#include "morvane/column_values/linear_codec.h"

#include "morvane/bitpacker/bit_unpacker.h"
#include "morvane/column_values/bit_stream_writer.h"

namespace morvane::column_values {

namespace {

// Reads each value as line.eval(idx) plus its packed residual. min, max and count come from the
// stored stats, not from the data.
class LinearReader final : public BatchColumnValues<uint64_t, LinearReader> {
 public:
  LinearReader(OwnedBytes data, ColumnStats stats, Line line, bitpacker::BitUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), line_(line), unpacker_(unpacker) {}

  struct Reader {
    std::span<const uint8_t> data;
    Line line;
    bitpacker::BitUnpacker unpacker;

    // Decodes a single value; the batch path below unpacks first and then adds the line across the
    // whole span.
    uint64_t value_at(RowId idx) const { return line.eval(idx) + unpacker.get(idx, data); }
  };
  Reader reader() const { return {data_.as_slice(), line_, unpacker_}; }

  // Unpacks the residuals in bulk, then adds the line in place.
  void decode_range(uint64_t start, std::span<uint64_t> output) const {
    // The output span is first filled with the raw residuals, so the add that follows yields the
    // values in place.
    unpacker_.get_batch(static_cast<RowId>(start), output, data_.as_slice());
    line_.add_evals(static_cast<RowId>(start), output);
  }
  uint64_t min_value() const override { return stats_.min_value; }
  uint64_t max_value() const override { return stats_.max_value; }
  RowId num_vals() const override { return stats_.num_rows; }

 private:
  OwnedBytes data_;
  ColumnStats stats_;
  Line line_;
  bitpacker::BitUnpacker unpacker_;
};

}  // namespace

void LinearCodecEstimator::collect_batch(std::span<const uint64_t> values) {
  for (const uint64_t value : values) collect_one(value);
}

// Buffers values until the block is full, so a list shorter than LINE_ESTIMATION_BLOCK_LEN never
// gets a line and estimate returns nothing for it.
void LinearCodecEstimator::collect_one(uint64_t value) {
  if (line_) {
    collect_after_line(value);
    return;
  }
  block_.push_back(value);
  if (block_.size() < LINE_ESTIMATION_BLOCK_LEN) return;
  line_ = Line::train(block_);
  // Replays the buffered values in their order, so num_rows_ matches each value's position when
  // eval(num_rows_) is taken.
  for (const uint64_t buffered : block_) collect_after_line(buffered);
  block_.clear();
  // The block is not needed again once the line exists, so its memory is released.
  block_.shrink_to_fit();
}

// Tracks value - eval(k), shifted by 2^63 - 1 so that slightly negative
// deviations still order below positive ones.
void LinearCodecEstimator::collect_after_line(uint64_t value) {
  // The subtraction and the offset wrap mod 2^64, so the value must be passed before num_rows_
  // advances.
  const uint64_t deviation = value - line_->eval(num_rows_) + OFFSET;
  ++num_rows_;
  if (deviation < min_deviation_) min_deviation_ = deviation;
  if (deviation > max_deviation_) max_deviation_ = deviation;
}

// After this, value - eval(k) equals deviation - min_deviation_, which lies in 0..max - min.
// serialize computes its residuals against this lifted line.
void LinearCodecEstimator::finalize() {
  // Lifts the line onto the smallest deviation so every residual is >= 0.
  if (line_) line_->intercept += min_deviation_ - OFFSET;
}

std::optional<uint64_t> LinearCodecEstimator::estimate(const ColumnStats& stats) const {
  if (!line_) return std::nullopt;
  // The size is the stats bytes, the line bytes, one width byte and the packed residuals rounded
  // up to whole bytes. For example, 10 bits on 1000 rows gives 10000 bits, or 1250 bytes.
  const uint8_t num_bits = bitpacker::width_for_amplitude(max_deviation_ - min_deviation_);
  return stats.num_bytes() + line_->num_bytes() + 1 +
         (uint64_t{num_bits} * stats.num_rows + 7) / 8;
}

IoResult LinearCodecEstimator::serialize(const ColumnStats& stats,
                                         const Iterable<uint64_t>& values, Write& output) const {
  MORVANE_CHECK(line_.has_value(), "assertion failed: linear codec without a line");
  const uint8_t num_bits = bitpacker::width_for_amplitude(max_deviation_ - min_deviation_);
  MORVANE_TRY(stats.serialize(output));
  MORVANE_TRY(line_->serialize(output));
  const uint8_t width_byte[1] = {num_bits};
  MORVANE_TRY(output.write_all(std::span<const uint8_t>(width_byte)));
  BitStreamWriter writer(output);
  IoResult status = Ok();
  // pos gives each value's position for eval, in the same order that collect_after_line saw.
  RowId pos = 0;
  const Line line = *line_;
  values.for_each([&](uint64_t value) {
    // for_each cannot be stopped, so after the first write error every later value is skipped.
    if (!status) return;
    status = writer.write(value - line.eval(pos++), num_bits);
  });
  MORVANE_TRY(std::move(status));
  return writer.close();
}

Result<std::shared_ptr<const ColumnValues<uint64_t>>, IoError> LinearCodec::load(OwnedBytes bytes) {
  ByteReader reader = bytes.reader();
  MORVANE_ASSIGN_OR_RETURN(const ColumnStats stats, ColumnStats::deserialize(reader));
  MORVANE_ASSIGN_OR_RETURN(const Line line, Line::deserialize(reader));
  MORVANE_ASSIGN_OR_RETURN(const uint8_t num_bits, reader.read_u8());
  MORVANE_ASSIGN_OR_RETURN(const auto unpacker, bitpacker::BitUnpacker::try_new(num_bits));
  // Drops the header bytes that the reader consumed, so the residuals start at offset 0 for the
  // unpacker.
  bytes.advance(bytes.len() - reader.len());
  // Refuses a list whose bytes cannot hold num_rows residuals of num_bits each, before any value
  // is read.
  if ((uint64_t{num_bits} * stats.num_rows + 7) / 8 > bytes.len()) {
    return Err(IoError::unexpected_eof());
  }
  return std::shared_ptr<const ColumnValues<uint64_t>>(
      std::make_shared<LinearReader>(std::move(bytes), stats, line, unpacker));
}

}  // namespace morvane::column_values
