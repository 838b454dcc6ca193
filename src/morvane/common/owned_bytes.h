// OwnedBytes: an immutable view into bytes whose storage it co-owns.
//
// The storage (a heap vector, a string, a memory map) is kept alive by a
// type-erased reference-counted owner; the view is a pointer and a length into
// it. Copying, splitting and slicing never copy bytes: they add a reference to
// the owner. The storage is released with the last view. Immutable, so views
// may be shared and read from any thread (the reference count is atomic).
//
// OwnedBytes is also a FileHandle: reading a range gives a sub-view.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/common/byte_range.h"
#include "morvane/common/byte_reader.h"
#include "morvane/common/file_handle.h"

namespace morvane {

class OwnedBytes final : public FileHandle {
 public:
  // An empty view with no owner.
  OwnedBytes() = default;

  // A view of `bytes`, which must lie inside storage kept alive by `owner`
  // (for example a memory-mapped region whose destructor unmaps it).
  OwnedBytes(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes)
      : owner_(std::move(owner)), data_(bytes.data()), len_(bytes.size()) {}

  // Takes the vector (or string) as the storage; no copy of its bytes.
  static OwnedBytes from_vector(std::vector<uint8_t> bytes);
  static OwnedBytes from_string(std::string text);
  static OwnedBytes empty() { return OwnedBytes(); }

  OwnedBytes(const OwnedBytes&) = default;
  OwnedBytes& operator=(const OwnedBytes&) = default;
  // A moved-from view is empty.
  OwnedBytes(OwnedBytes&& other) noexcept
      : owner_(std::move(other.owner_)),
        data_(std::exchange(other.data_, nullptr)),
        len_(std::exchange(other.len_, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& other) noexcept {
    owner_ = std::move(other.owner_);
    data_ = std::exchange(other.data_, nullptr);
    len_ = std::exchange(other.len_, 0);
    return *this;
  }

  std::span<const uint8_t> as_slice() const { return {data_, len_}; }
  const uint8_t* data() const { return data_; }
  size_t len() const override { return len_; }
  bool is_empty() const { return len_ == 0; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  // A cursor over the view; the view must outlive it.
  ByteReader reader() const { return ByteReader(as_slice()); }

  // ([0, at), [at, len)). Requires: at <= len(), else stops with "mid > len".
  std::pair<OwnedBytes, OwnedBytes> split(size_t at) const;
  // The sub-view [range.start, range.end). Requires: start <= end <= len().
  OwnedBytes slice(ByteRange range) const;
  // Drops the first `n` bytes of this view. Requires: n <= len() ("mid > len").
  void advance(size_t n);

  // FileHandle: the sub-view of `range` (same requirement as slice); never fails.
  Result<OwnedBytes, IoError> read_bytes(ByteRange range) const override;

  // "OwnedBytes([1, 2, 3], len=3)": at most the first 10 bytes, then the length.
  std::string debug_string() const override;

  // Byte-wise comparison of the views.
  friend bool operator==(const OwnedBytes& a, const OwnedBytes& b) {
    return a.len_ == b.len_ && (a.len_ == 0 || std::equal(a.data_, a.data_ + a.len_, b.data_));
  }
  friend bool operator==(const OwnedBytes& a, std::span<const uint8_t> b) {
    return a.len_ == b.size() && (a.len_ == 0 || std::equal(a.data_, a.data_ + a.len_, b.data()));
  }

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t len_ = 0;
};

}  // namespace morvane
