// BufferedWriter: a TerminatingWrite that gathers small writes into a buffer
// before handing them to the TerminatingWrite it owns.
//
// Terminating it flushes the buffer, flushes the inner writer, then terminates
// the inner writer. Dropped without termination, it hands the buffered bytes
// to the inner writer on a best-effort basis (errors are lost) and does not
// terminate it: the file is then not durable. Single owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "morvane/common/terminating_write.h"

namespace morvane {

class BufferedWriter final : public TerminatingWrite {
 public:
  static constexpr size_t DEFAULT_CAPACITY = 8192;

  // Requires: inner != nullptr, capacity > 0.
  explicit BufferedWriter(std::unique_ptr<TerminatingWrite> inner,
                          size_t capacity = DEFAULT_CAPACITY);
  ~BufferedWriter() override;

  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Buffers `bytes` when they fit, else flushes the buffer and writes large
  // inputs straight through. Failures are the inner writer's.
  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override;
  IoResult write_all(std::span<const uint8_t> bytes) override;
  using Write::write_all;
  // Empties the buffer into the inner writer, then flushes it.
  IoResult flush() override;
  IoResult terminate_ref(TerminationToken token) override;

  TerminatingWrite& inner() { return *inner_; }
  // Bytes waiting in the buffer.
  size_t buffered() const { return buffer_.size(); }

 private:
  IoResult flush_buffer();

  std::unique_ptr<TerminatingWrite> inner_;
  std::vector<uint8_t> buffer_;
  size_t capacity_;
  bool terminated_ = false;
};

}  // namespace morvane
