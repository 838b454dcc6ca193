// Block codecs of the document store.
//
// Block encodings by compressor id:
//   0 "none"  the uncompressed block as is
//   1 "lz4"   u32 LE length of the uncompressed block, then the block in the
//             LZ4 block format
// The writer side is the `Compressor` an index chose; the reader side is the
// `Decompressor` chosen by the id stored in the store footer. Stateless free
// functions and value types; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "morvane/common/byte_buffer.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/store/compressor.h"

namespace morvane::store {

// The id written to the store footer.
uint8_t compressor_id(Compressor compressor);

// Replaces `out` with the encoding of `block`, reusing its capacity (and
// leaving the bytes it grows by uninitialised until the codec writes them).
// Failure: InvalidData when the codec refuses the input (a block too large
// for LZ4).
IoResult compress_block(Compressor compressor, std::span<const uint8_t> block, ByteBuffer& out);

class Decompressor {
 public:
  explicit Decompressor(Compressor compressor) : compressor_(compressor) {}

  // The decompressor of footer id 0 or 1; any other id is InvalidData
  // "unknown compressor id N".
  static Result<Decompressor, IoError> from_id(uint8_t id);

  Compressor compressor() const { return compressor_; }
  uint8_t id() const { return compressor_id(compressor_); }

  // The decoded block, in a fresh buffer (not zero-filled first: the codec
  // writes every byte, and the result is shared with the block cache and
  // the documents cut from it). LZ4 failures (InvalidData): input
  // shorter than the 4-byte length; a declared length larger than the input
  // could expand to (LZ4 expands at most 255 times), so damaged lengths never
  // size an allocation; malformed LZ4 data; and "doc store block not completely
  // decompressed, data corruption" when the output is shorter than declared.
  Result<OwnedBytes, IoError> decompress(std::span<const uint8_t> compressed) const;

  friend bool operator==(const Decompressor&, const Decompressor&) = default;

 private:
  Compressor compressor_;
};

}  // namespace morvane::store
