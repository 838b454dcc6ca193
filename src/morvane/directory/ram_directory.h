// RamDirectory: a Directory held in memory, for tests and for indexes that
// never touch the disk.
//
// Files are immutable byte buffers; a file being written exists (empty)
// from open_write on and shows what was written at each flush and at
// termination. atomic_write of "meta.json" notifies the watchers and waits
// for their callbacks. Locks are an in-memory set of held paths, so they
// exclude only handles of this same RamDirectory. Nothing is ever durable:
// sync_directory does nothing. Copies (and box_clone) share the state; every
// operation is thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "morvane/directory/directory.h"

namespace morvane {

class RamDirectory final : public Directory {
 public:
  RamDirectory();

  // Number of files (written or being written).
  size_t num_files() const;
  // Paths of all files, in path order.
  std::vector<std::filesystem::path> list_files() const;

  Result<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  Result<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  Result<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  Result<std::unique_ptr<TerminatingWrite>, OpenWriteError> open_write_unbuffered(
      const std::filesystem::path& path) const override;
  Result<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override;
  IoResult atomic_write(const std::filesystem::path& path,
                        std::span<const uint8_t> bytes) const override;
  IoResult sync_directory() const override { return Ok(); }
  Result<HeldLock, LockError> acquire_lock(const Lock& lock) const override;
  Result<WatchSubscription, MorvaneError> watch(WatchCallback callback) const override;
  std::unique_ptr<Directory> box_clone() const override;
  // "RamDirectory".
  std::string debug_string() const override { return "RamDirectory"; }

  // The shared state; opaque outside ram_directory.cc.
  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace morvane
