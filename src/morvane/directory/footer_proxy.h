// FooterProxy: the writer ManagedDirectory puts in front of every new file;
// it hashes the payload on its way through and appends the Footer on
// termination.
//
// Byte layout produced: the payload exactly as written, then the footer of
// footer.h (JSON, u32 LE JSON length, u32 LE magic 1337), whose crc is the
// CRC-32 of the payload. write() forwards to the inner writer and hashes
// exactly the bytes it accepted; flush() forwards; terminate_ref() appends
// the footer (not hashed) and terminates the inner writer, which makes the
// file durable. The hasher and the inner writer are taken out on
// termination, so the proxy is spent afterwards. Single owner.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "morvane/common/terminating_write.h"
#include "morvane/directory/crc32_hasher.h"

namespace morvane {

class FooterProxy final : public TerminatingWrite {
 public:
  // Requires: writer != nullptr.
  explicit FooterProxy(std::unique_ptr<TerminatingWrite> writer);

  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override;
  IoResult write_all(std::span<const uint8_t> bytes) override;
  using Write::write_all;
  IoResult flush() override;
  IoResult terminate_ref(TerminationToken token) override;

 private:
  std::optional<Crc32Hasher> hasher_;
  std::unique_ptr<TerminatingWrite> writer_;
};

}  // namespace morvane
