// CountingWriter: a Write that counts the bytes accepted by the writer it
// wraps; writers learn the offsets of what they wrote from the count.
//
// It either borrows the inner writer (which must outlive it) or owns it.
// Built over a TerminatingWrite, terminating it terminates that writer; over a
// plain Write, terminating it only flushes. Single owner.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "morvane/common/terminating_write.h"

namespace morvane {

class CountingWriter final : public TerminatingWrite {
 public:
  explicit CountingWriter(Write& inner) : inner_(&inner) {}
  explicit CountingWriter(TerminatingWrite& inner) : inner_(&inner), terminating_(&inner) {}
  // Requires: inner != nullptr.
  explicit CountingWriter(std::unique_ptr<Write> inner);
  explicit CountingWriter(std::unique_ptr<TerminatingWrite> inner);

  CountingWriter(const CountingWriter&) = delete;
  CountingWriter& operator=(const CountingWriter&) = delete;

  // Bytes accepted so far, starting at 0.
  uint64_t written_bytes() const { return written_bytes_; }

  // Adds what the inner writer accepted.
  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override;
  // Adds the full length once the inner writer accepted it all.
  IoResult write_all(std::span<const uint8_t> bytes) override;
  using Write::write_all;
  IoResult flush() override;
  IoResult terminate_ref(TerminationToken token) override;

  Write& inner() { return *inner_; }
  // Gives the owned inner writer back (null when it was borrowed); the
  // counting writer must not be used afterwards.
  std::unique_ptr<Write> finish() &&;

 private:
  Write* inner_;
  TerminatingWrite* terminating_ = nullptr;
  std::unique_ptr<Write> owned_;
  uint64_t written_bytes_ = 0;
};

}  // namespace morvane
