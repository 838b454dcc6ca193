// Helpers shared by the fuzz targets: a reader that takes parameters and
// length-prefixed parts from the front of a fuzz input, the writer side of
// the same framing (used by the corpus generator), and FUZZ_CHECK, which
// stops the run on a broken invariant so that libFuzzer keeps the input.
//
// Framing of a part: u32 little-endian length, then that many bytes; a
// length beyond the input takes what is left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "morvane/common/terminating_write.h"

#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "%s:%d: fuzz invariant failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

namespace vesk::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }

  // The next byte, 0 once the input is used up.
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  // The next four bytes as u32 little-endian; missing bytes count as 0.
  uint32_t u32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
  }

  // The next part (see the framing above).
  std::span<const uint8_t> part() {
    const uint32_t len = u32();
    const size_t take = std::min<size_t>(len, size_ - std::min(pos_, size_));
    std::span<const uint8_t> out(data_ + std::min(pos_, size_), take);
    pos_ += take;
    return out;
  }

  // Everything not read yet.
  std::span<const uint8_t> rest() {
    std::span<const uint8_t> out(data_ + std::min(pos_, size_), size_ - std::min(pos_, size_));
    pos_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

inline void append_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void append_part(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  append_u32(out, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A terminating writer that appends to a vector.
class MemoryWrite final : public morvane::TerminatingWrite {
 public:
  explicit MemoryWrite(std::vector<uint8_t>& out) : out_(out) {}
  morvane::Result<size_t, morvane::IoError> write(std::span<const uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  morvane::IoResult flush() override { return morvane::Ok(); }
  morvane::IoResult terminate_ref(morvane::TerminationToken) override { return morvane::Ok(); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace vesk::fuzz
