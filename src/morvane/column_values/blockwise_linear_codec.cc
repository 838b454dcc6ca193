/*
 * Stores a u64 column as 512-value blocks of normalised values, each with a fitted Line and
 * bit-packed residuals from it; the per-block records and their byte length follow the bit stream.
 * The estimator fits lines to raw values batch by batch and sums residual and record bytes, so
 * finalize must run before estimate for the last partial block to count. serialize fits the
 * normalised values and writes the stream, the records and the length in that order. load reads
 * them back from the end, and BlockwiseLinearReader decodes values block by block.
 */
#include "morvane/column_values/blockwise_linear_codec.h"

#include <algorithm>
#include <bit>

#include "morvane/bitpacker/bit_unpacker.h"
#include "morvane/column_values/bit_stream_writer.h"
#include "morvane/column_values/line.h"
#include "morvane/common/vint.h"

namespace morvane::column_values {

namespace {

struct Block {
  Line line;
  bitpacker::BitUnpacker unpacker{0};
  // Byte offset of the block's residuals in the bit stream.
  size_t data_start = 0;
};

class BlockwiseLinearReader final : public BatchColumnValues<uint64_t, BlockwiseLinearReader> {
 public:
  BlockwiseLinearReader(OwnedBytes data, ColumnStats stats, std::vector<Block> blocks)
      : data_(std::move(data)), stats_(stats), blocks_(std::move(blocks)) {}

  struct Reader {
    const Block* blocks;
    std::span<const uint8_t> data;
    uint64_t min_value;
    uint64_t gcd;

    // Example: idx 1030 falls in block 2 at position 6, and its residual is read from that block's
    // part of the stream.
    uint64_t value_at(RowId idx) const {
      const Block& block = blocks[idx / BLOCKWISE_BLOCK_LEN];
      const RowId in_block = idx % BLOCKWISE_BLOCK_LEN;
      const uint64_t residual = block.unpacker.get(in_block, data.subspan(block.data_start));
      return min_value + gcd * (block.line.eval(in_block) + residual);
    }
  };
  Reader reader() const { return {blocks_.data(), data_.as_slice(), stats_.min_value, stats_.gcd}; }

  // Per block: unpacks the residuals in bulk, then adds the block's line and
  // scales in place.
  void decode_range(uint64_t start, std::span<uint64_t> output) const {
    const std::span<const uint8_t> all_data = data_.as_slice();
    const uint64_t min_value = stats_.min_value;
    const uint64_t gcd = stats_.gcd;
    uint64_t* out = output.data();
    size_t remaining = output.size();
    uint64_t pos = start;
    // The output is cut at block ends, since each block has its own width and line: start 500 with
    // 30 values takes 12 from block 0, then 18 from block 1 starting at position 0.
    while (remaining > 0) {
      const Block& block = blocks_[pos / BLOCKWISE_BLOCK_LEN];
      const RowId in_block = static_cast<RowId>(pos % BLOCKWISE_BLOCK_LEN);
      const RowId len =
          static_cast<RowId>(std::min<size_t>(BLOCKWISE_BLOCK_LEN - in_block, remaining));
      block.unpacker.get_batch(in_block, std::span<uint64_t>(out, len),
                               all_data.subspan(block.data_start));
      const std::span<uint64_t> block_out(out, len);
      // Adding the line's value at each position turns the unpacked residuals into normalised
      // values in place.
      block.line.add_evals(in_block, block_out);
      if (min_value != 0 || gcd != 1) {
        for (uint64_t& value : block_out) value = min_value + gcd * value;
      }
      out += len;
      pos += len;
      remaining -= len;
    }
  }

  uint64_t min_value() const override { return stats_.min_value; }
  uint64_t max_value() const override { return stats_.max_value; }
  RowId num_vals() const override { return stats_.num_rows; }

 private:
  OwnedBytes data_;
  ColumnStats stats_;
  std::vector<Block> blocks_;
};

// The largest width among value - eval(i) over a block.
uint8_t residual_width(std::span<const uint64_t> values, const Line& line) {
  uint64_t max_residual = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const uint64_t residual = values[i] - line.eval(static_cast<RowId>(i));
    if (residual > max_residual) max_residual = residual;
  }
  return bitpacker::width_for_amplitude(max_residual);
}

}  // namespace

void BlockwiseLinearEstimator::collect_batch(std::span<const uint64_t> values) {
  while (!values.empty()) {
    // A batch may cross a block boundary: with 500 values held and a batch of 30, 12 fill and
    // flush the block and 18 start the next.
    const size_t len = std::min(values.size(), BLOCKWISE_BLOCK_LEN - block_.size());
    block_.insert(block_.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(len));
    values = values.subspan(len);
    if (block_.size() == BLOCKWISE_BLOCK_LEN) flush_block();
  }
}

void BlockwiseLinearEstimator::flush_block() {
  const Line line = Line::train(block_);
  const uint8_t num_bits = residual_width(block_, line);
  // Residual bytes of the block, rounded up; the record adds the line's bytes and one width byte.
  data_bytes_ += (uint64_t{num_bits} * block_.size() + 7) / 8;
  metadata_bytes_ += line.num_bytes() + 1;
  block_.clear();
}

void BlockwiseLinearEstimator::finalize() {
  if (!block_.empty()) flush_block();
}

std::optional<uint64_t> BlockwiseLinearEstimator::estimate(const ColumnStats& stats) const {
  // The 4 covers the u32 length that ends the layout.
  uint64_t estimate = stats.num_bytes() + metadata_bytes_ + data_bytes_ + 4;
  if (stats.gcd >= 2) {
    // Example: gcd 8 gives bit_width 4 minus 1, so 3 bits; 1000 rows save 3000 / 8 = 375 bytes,
    // with the result clamped at 0.
    const int gcd_bits = std::bit_width(stats.gcd) - 1;
    const float saved = static_cast<float>(gcd_bits) * static_cast<float>(stats.num_rows) * 0.125f;
    const uint64_t saved_bytes = static_cast<uint64_t>(saved);
    estimate = saved_bytes < estimate ? estimate - saved_bytes : 0;
  }
  return estimate;
}

IoResult BlockwiseLinearEstimator::serialize(const ColumnStats& stats,
                                             const Iterable<uint64_t>& values,
                                             Write& output) const {
  MORVANE_TRY(stats.serialize(output));
  const DividerU64 divider(stats.gcd);
  BitStreamWriter writer(output);
  std::vector<uint8_t> records;
  std::vector<uint64_t> buffer;
  buffer.reserve(BLOCKWISE_BLOCK_LEN);
  IoResult status = Ok();

  const auto write_block = [&]() -> IoResult {
    MORVANE_CHECK(!buffer.empty(), "assertion failed: !buffer.is_empty()");
    // Fit on the normalised values; the loop below then overwrites the buffer with the residuals
    // from that line.
    const Line line = Line::train(buffer);
    uint64_t max_residual = 0;
    for (size_t i = 0; i < buffer.size(); ++i) {
      buffer[i] -= line.eval(static_cast<RowId>(i));
      if (buffer[i] > max_residual) max_residual = buffer[i];
    }
    const uint8_t num_bits = bitpacker::width_for_amplitude(max_residual);
    for (const uint64_t residual : buffer) MORVANE_TRY(writer.write(residual, num_bits));
    // Records are held back in memory because they follow the whole bit stream.
    VInt::serialize_into_vec(line.slope, records);
    VInt::serialize_into_vec(line.intercept, records);
    records.push_back(num_bits);
    buffer.clear();
    return Ok();
  };

  values.for_each([&](uint64_t value) {
    if (!status) return;
    buffer.push_back(divider.divide(value - stats.min_value));
    if (buffer.size() == BLOCKWISE_BLOCK_LEN) status = write_block();
  });
  MORVANE_TRY(std::move(status));
  if (!buffer.empty()) MORVANE_TRY(write_block());
  MORVANE_TRY(writer.close());
  MORVANE_TRY(output.write_all(std::span<const uint8_t>(records)));
  uint8_t len_bytes[4];
  store_u32_le(len_bytes, static_cast<uint32_t>(records.size()));
  return output.write_all(std::span<const uint8_t>(len_bytes));
}

Result<std::shared_ptr<const ColumnValues<uint64_t>>, IoError> BlockwiseLinearCodec::load(
    OwnedBytes bytes) {
  ByteReader reader = bytes.reader();
  MORVANE_ASSIGN_OR_RETURN(const ColumnStats stats, ColumnStats::deserialize(reader));
  bytes.advance(bytes.len() - reader.len());
  if (bytes.len() < 4) return Err(IoError::unexpected_eof());
  // The records length is the last 4 bytes; the data length is whatever lies before the records.
  const uint32_t records_len = load_u32_le(bytes.data() + bytes.len() - 4);
  // Widened to 64 bits so that records_len + 4 cannot wrap for lengths near 2^32.
  if (uint64_t{records_len} + 4 > bytes.len()) return Err(IoError::unexpected_eof());
  const size_t data_len = bytes.len() - 4 - records_len;
  // Example: 1030 rows give 3 blocks, the last holding 6 rows.
  const uint64_t num_blocks = (uint64_t{stats.num_rows} + BLOCKWISE_BLOCK_LEN - 1) /
                              BLOCKWISE_BLOCK_LEN;
  // Every record takes at least 3 bytes: refuse counts the bytes cannot hold
  // before sizing the block table by them.
  if (num_blocks * 3 > records_len) return Err(IoError::unexpected_eof());

  ByteReader records(bytes.as_slice().subspan(data_len, records_len));
  std::vector<Block> blocks;
  blocks.reserve(num_blocks);
  uint64_t data_start = 0;
  uint64_t remaining_rows = stats.num_rows;
  for (uint64_t b = 0; b < num_blocks; ++b) {
    MORVANE_ASSIGN_OR_RETURN(const Line line, Line::deserialize(records));
    MORVANE_ASSIGN_OR_RETURN(const uint8_t num_bits, records.read_u8());
    MORVANE_ASSIGN_OR_RETURN(const auto unpacker, bitpacker::BitUnpacker::try_new(num_bits));
    const uint64_t block_rows =
        remaining_rows < BLOCKWISE_BLOCK_LEN ? remaining_rows : BLOCKWISE_BLOCK_LEN;
    remaining_rows -= block_rows;
    blocks.push_back(Block{line, unpacker, static_cast<size_t>(data_start)});
    // Offsets are summed the way serialize packs blocks back to back: each block takes ceil(width
    // * rows / 8) bytes, and a full block's 512 * width bits always end on a byte.
    data_start += (uint64_t{num_bits} * block_rows + 7) / 8;
    // Refuses a block whose residuals would run past the bit stream.
    if (data_start > data_len) return Err(IoError::unexpected_eof());
  }
  // The reader keeps only the bit stream; the records have already been parsed into blocks.
  return std::shared_ptr<const ColumnValues<uint64_t>>(std::make_shared<BlockwiseLinearReader>(
      bytes.slice({0, data_len}), stats, std::move(blocks)));
}

}  // namespace morvane::column_values
