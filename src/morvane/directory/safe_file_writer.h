// SafeFileWriter: the terminating writer of a new file in an MmapDirectory.
//
// Owns an open file descriptor. write() hands each chunk to one write system
// call (repeated when a signal interrupts it); flush() does nothing, since
// nothing is buffered here; terminate_ref() synchronises the file's data to
// disk (repeating the call when interrupted) and closes the descriptor, which
// is what makes the file durable. Dropped unterminated, the descriptor is
// closed without synchronisation. Single owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "morvane/common/terminating_write.h"

namespace morvane {

class SafeFileWriter final : public TerminatingWrite {
 public:
  // Takes ownership of `fd`, open for writing.
  explicit SafeFileWriter(int fd) : fd_(fd) {}
  ~SafeFileWriter() override;
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override;
  IoResult flush() override { return Ok(); }
  IoResult terminate_ref(TerminationToken token) override;

 private:
  int fd_;
};

}  // namespace morvane
