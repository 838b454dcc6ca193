// ForwardingDirectory: a Directory that hands every operation to another
// one. Wrappers that watch or alter a few operations (the test decorators
// that count calls or inject faults) derive from it and override only those.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "morvane/directory/directory.h"

namespace morvane {

class ForwardingDirectory : public Directory {
 public:
  Result<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override {
    return target().get_file_handle(path);
  }
  Result<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override {
    return target().open_read(path);
  }
  Result<void, DeleteError> delete_file(const std::filesystem::path& path) const override {
    return target().delete_file(path);
  }
  Result<bool, OpenReadError> exists(const std::filesystem::path& path) const override {
    return target().exists(path);
  }
  Result<std::unique_ptr<TerminatingWrite>, OpenWriteError> open_write_unbuffered(
      const std::filesystem::path& path) const override {
    return target().open_write_unbuffered(path);
  }
  Result<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override {
    return target().atomic_read(path);
  }
  IoResult atomic_write(const std::filesystem::path& path,
                        std::span<const uint8_t> bytes) const override {
    return target().atomic_write(path, bytes);
  }
  IoResult sync_directory() const override { return target().sync_directory(); }
  Result<HeldLock, LockError> acquire_lock(const Lock& lock) const override {
    return target().acquire_lock(lock);
  }
  Result<WatchSubscription, MorvaneError> watch(WatchCallback callback) const override {
    return target().watch(std::move(callback));
  }

 protected:
  // The directory every operation not overridden goes to.
  virtual const Directory& target() const = 0;
};

}  // namespace morvane
