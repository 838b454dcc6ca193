/*
 * Builds and narrows views. The factories move the container into shared storage, and split, slice
 * and advance only move the pointer and length, with bounds checks that stop the process.
 */
#include "morvane/common/owned_bytes.h"

#include "morvane/common/check.h"

namespace morvane {

OwnedBytes OwnedBytes::from_vector(std::vector<uint8_t> bytes) {
  auto storage = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  // The view is taken from the stored container after the move, so it points at the storage the
  // owner keeps alive.
  std::span<const uint8_t> view(storage->data(), storage->size());
  return OwnedBytes(std::move(storage), view);
}

OwnedBytes OwnedBytes::from_string(std::string text) {
  auto storage = std::make_shared<const std::string>(std::move(text));
  std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(storage->data()),
                                storage->size());
  return OwnedBytes(std::move(storage), view);
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split(size_t at) const {
  MORVANE_CHECK(at <= len_, "mid > len");
  // Both halves share owner_, so the storage lives until both are gone.
  return {OwnedBytes(owner_, {data_, at}), OwnedBytes(owner_, {data_ + at, len_ - at})};
}

OwnedBytes OwnedBytes::slice(ByteRange range) const {
  MORVANE_CHECK(range.start <= range.end, "assertion failed: range.start <= range.end");
  MORVANE_CHECK(range.end <= len_, "assertion failed: range.end <= self.len()");
  // Example: slice({3, 7}) on ten bytes gives four bytes starting at offset 3.
  return OwnedBytes(owner_, {data_ + range.start, range.end - range.start});
}

void OwnedBytes::advance(size_t n) {
  MORVANE_CHECK(n <= len_, "mid > len");
  data_ += n;
  len_ -= n;
}

// Out-of-range input stops the process inside slice; no error is returned.
Result<OwnedBytes, IoError> OwnedBytes::read_bytes(ByteRange range) const { return slice(range); }

std::string OwnedBytes::debug_string() const {
  std::string out = "OwnedBytes([";
  const size_t shown = len_ < 10 ? len_ : 10;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    // Bytes are printed as decimal numbers, so "ab" shows as 97, 98.
    out += std::to_string(data_[i]);
  }
  out += "], len=" + std::to_string(len_) + ")";
  return out;
}

}  // namespace morvane
