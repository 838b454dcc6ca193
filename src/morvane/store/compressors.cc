/*
 * Maps the codec to the one-byte id kept in the store footer and back, and compresses and
 * decompresses single blocks. An LZ4 block is framed as a 4-byte little-endian uncompressed length
 * followed by the LZ4 block payload; with no codec the bytes are copied unchanged. Decompression
 * checks the declared length against the payload size and int limits before allocating, so a
 * damaged length is rejected before a buffer of that size is requested.
 */
#include "morvane/store/compressors.h"

#include <lz4.h>

#include <climits>
#include <memory>
#include <utility>
#include <string>

#include "morvane/common/little_endian.h"

namespace morvane::store {
namespace {

constexpr size_t LZ4_LEN_PREFIX = 4;
// An LZ4 block never decodes to more than 255 bytes per input byte: every
// length byte of a match adds at most 255 to its length.
constexpr uint64_t LZ4_MAX_EXPANSION = 255;

IoResult compress_lz4(std::span<const uint8_t> block, ByteBuffer& out) {
  // The LZ4 calls take int lengths, so larger blocks are refused before the cast below.
  if (block.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    return Err(IoError::invalid_data("block of " + std::to_string(block.size()) +
                                     " bytes is too large for LZ4 compression"));
  }
  const int input_len = static_cast<int>(block.size());
  // Sized to the worst-case compressed size, so the output always has room; it is trimmed once the
  // real size is known.
  out.resize(LZ4_LEN_PREFIX + static_cast<size_t>(LZ4_compressBound(input_len)));
  store_u32_le(out.data(), static_cast<uint32_t>(block.size()));
  const int written = LZ4_compress_default(
      reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()) + LZ4_LEN_PREFIX,
      input_len, static_cast<int>(out.size() - LZ4_LEN_PREFIX));
  // A result of zero or below counts as failure only for non-empty input.
  if (written <= 0 && input_len > 0) {
    return Err(IoError::invalid_data("LZ4 compression failed"));
  }
  out.resize(LZ4_LEN_PREFIX + static_cast<size_t>(written));
  return Ok();
}

// A buffer of `len` bytes left uninitialised: the decoder overwrites it.
std::pair<OwnedBytes, uint8_t*> uninit_buffer(size_t len) {
  std::shared_ptr<uint8_t[]> buffer = std::make_shared_for_overwrite<uint8_t[]>(len);
  uint8_t* data = buffer.get();
  return {OwnedBytes(std::move(buffer), std::span<const uint8_t>(data, len)), data};
}

Result<OwnedBytes, IoError> decompress_lz4(std::span<const uint8_t> compressed) {
  // Fewer than 4 bytes cannot even hold the length prefix.
  if (compressed.size() < LZ4_LEN_PREFIX) return Err(IoError::unexpected_eof());
  const uint64_t declared = load_u32_le(compressed.data());
  const std::span<const uint8_t> payload = compressed.subspan(LZ4_LEN_PREFIX);
  // E.g. a 10-byte payload may declare at most 2550 bytes; 3000 is rejected before any allocation.
  if (declared > LZ4_MAX_EXPANSION * payload.size() || declared > INT_MAX ||
      payload.size() > INT_MAX) {
    return Err(IoError::invalid_data("LZ4 block declares " + std::to_string(declared) +
                                     " bytes, more than its " + std::to_string(payload.size()) +
                                     " compressed bytes can hold, data corruption"));
  }
  // An empty frame yields empty bytes without calling the decoder.
  if (declared == 0 && payload.empty()) return OwnedBytes();
  auto [block, out] = uninit_buffer(declared);
  const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(payload.data()),
                                          reinterpret_cast<char*>(out),
                                          static_cast<int>(payload.size()), static_cast<int>(declared));
  // The message turns a negative result into -decoded - 1; e.g. -5 reports input byte 4.
  if (decoded < 0) {
    return Err(IoError::invalid_data("malformed LZ4 block at input byte " +
                                     std::to_string(-static_cast<int64_t>(decoded) - 1)));
  }
  // A short decode would leave the tail of the uninitialised buffer unwritten, so only an exact
  // match is returned.
  if (static_cast<uint64_t>(decoded) != declared) {
    return Err(
        IoError::invalid_data("doc store block not completely decompressed, data corruption"));
  }
  return std::move(block);
}

}  // namespace

// These ids must match the cases in Decompressor::from_id.
uint8_t compressor_id(Compressor compressor) { return compressor == Compressor::None ? 0 : 1; }

IoResult compress_block(Compressor compressor, std::span<const uint8_t> block, ByteBuffer& out) {
  if (compressor == Compressor::Lz4) return compress_lz4(block, out);
  // With no codec, the block replaces the contents of `out`.
  out.assign(block.begin(), block.end());
  return Ok();
}

Result<Decompressor, IoError> Decompressor::from_id(uint8_t id) {
  switch (id) {
    case 0: return Decompressor(Compressor::None);
    case 1: return Decompressor(Compressor::Lz4);
    // An id other than 0 or 1 means the footer names no known codec.
    default: return Err(IoError::invalid_data("unknown compressor id " + std::to_string(id)));
  }
}

Result<OwnedBytes, IoError> Decompressor::decompress(std::span<const uint8_t> compressed) const {
  if (compressor_ == Compressor::Lz4) return decompress_lz4(compressed);
  // With no codec, the stored bytes are copied into a new buffer owned by the result.
  return OwnedBytes::from_vector(std::vector<uint8_t>(compressed.begin(), compressed.end()));
}

}  // namespace morvane::store
