// Value codecs of the sorted string table, and the two table kinds built on
// them: VoidSSTable (keys only) and RangeSSTable (each key maps to a byte
// range, consecutive keys to adjacent ranges).
//
// A table kind is a struct naming its Value type, its ValueWriter and its
// ValueReader; Writer<S> and Dictionary<S> take it as their template
// parameter. A value writer collects the values of the block being built and
// serializes them as the block's values part; a value reader decodes the
// values part of one block. Both are owned by a single writer or reader
// (single thread).
//
// Values part layouts (LEB128 as in leb128.h):
//   VoidSSTable   empty.
//   RangeSSTable  LEB128 c = keys in the block + 1; LEB128 b_0; then c - 1
//                 LEB128 differences b_(k+1) - b_k (modulo 2^64). The k-th
//                 key of the block has the range [b_k, b_(k+1)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "morvane/common/byte_range.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"

namespace morvane::sstable {

// The value of a VoidSSTable key: nothing.
struct Void {
  friend bool operator==(Void, Void) = default;
};

class VoidValueWriter {
 public:
  using Value = Void;
  void write(Void) {}
  void serialize_block(std::vector<uint8_t>&) const {}
  void clear() {}
};

class VoidValueReader {
 public:
  using Value = Void;
  // Bytes of `data` taken by the values part: none.
  Result<size_t, IoError> load(std::span<const uint8_t>) { return size_t{0}; }
  // Any number of keys has a (void) value.
  size_t num_values() const { return std::numeric_limits<size_t>::max(); }
  Void value(size_t) const { return {}; }
};

class RangeValueWriter {
 public:
  using Value = ByteRange;
  // Records the range of the next key. Requires: range.start equals the end of
  // the previous range of the block, else stops with "assertion failed:
  // range.start == previous range end (<start> != <end>)".
  void write(const ByteRange& range);
  // Appends the values part of the block (nothing when no range was written).
  void serialize_block(std::vector<uint8_t>& out) const;
  void clear() { boundaries_.clear(); }

 private:
  std::vector<uint64_t> boundaries_;
};

class RangeValueReader {
 public:
  using Value = ByteRange;
  // Decodes the values part at the front of `data`; returns its length.
  // Damaged data (bad LEB128, more boundaries than bytes): "SSTable
  // corruption".
  Result<size_t, IoError> load(std::span<const uint8_t> data);
  size_t num_values() const { return boundaries_.empty() ? 0 : boundaries_.size() - 1; }
  // Requires: idx < num_values().
  ByteRange value(size_t idx) const {
    return ByteRange{static_cast<size_t>(boundaries_[idx]),
                     static_cast<size_t>(boundaries_[idx + 1])};
  }

 private:
  std::vector<uint64_t> boundaries_;
};

static_assert(sizeof(size_t) == sizeof(uint64_t), "byte ranges are 64-bit");

struct VoidSSTable {
  using Value = Void;
  using ValueWriter = VoidValueWriter;
  using ValueReader = VoidValueReader;
};

struct RangeSSTable {
  using Value = ByteRange;
  using ValueWriter = RangeValueWriter;
  using ValueReader = RangeValueReader;
};

}  // namespace morvane::sstable
