// Helpers shared by the directory tests: a fresh temporary directory per
// test, waiting on a condition with a deadline, byte helpers, and
// InstrumentedDirectory, a decorator that counts calls and injects faults.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/owned_bytes.h"
#include "morvane/directory/directory.h"
#include "morvane/directory/forwarding_directory.h"

namespace morvane::testing {

// A new empty directory under the system temporary directory, removed with
// its content on destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-test-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Polls `condition` until it holds or `timeout` passes; returns its last value.
template <class Condition>
bool wait_until(Condition condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string text_of(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline std::string text_of(const OwnedBytes& bytes) { return text_of(bytes.as_slice()); }

// Writes `content` to a new file through open_write and terminates it.
inline void write_file(const Directory& directory, const std::filesystem::path& path,
                       std::string_view content) {
  auto writer = directory.open_write(path);
  ASSERT_TRUE(writer) << writer.error().debug_string();
  ASSERT_TRUE((*writer)->write_all(content));
  ASSERT_TRUE(std::move(**writer).terminate());
}

// The whole content of `path` as read through open_read.
inline std::string read_file(const Directory& directory, const std::filesystem::path& path) {
  auto slice = directory.open_read(path);
  if (!slice) {
    ADD_FAILURE() << slice.error().debug_string();
    return "";
  }
  auto bytes = slice->read_bytes();
  if (!bytes) {
    ADD_FAILURE() << bytes.error().to_string();
    return "";
  }
  return text_of(*bytes);
}

// Forwards to a wrapped directory, counting atomic writes and directory
// syncs, and failing the operations it is told to fail.
class InstrumentedDirectory final : public ForwardingDirectory {
 public:
  struct State {
    std::unique_ptr<Directory> inner;
    std::mutex mu;
    std::map<std::filesystem::path, int> atomic_writes;  // Guarded by mu.
    int syncs = 0;                                       // Guarded by mu.
    std::set<std::filesystem::path> failing_deletes;     // Guarded by mu.
    bool fail_locks = false;                             // Guarded by mu.
  };

  explicit InstrumentedDirectory(std::unique_ptr<Directory> inner)
      : state_(std::make_shared<State>()) {
    state_->inner = std::move(inner);
  }

  int atomic_writes(const std::filesystem::path& path) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->atomic_writes.find(path);
    return it == state_->atomic_writes.end() ? 0 : it->second;
  }
  int syncs() const {
    std::lock_guard lock(state_->mu);
    return state_->syncs;
  }
  void fail_delete_of(const std::filesystem::path& path) {
    std::lock_guard lock(state_->mu);
    state_->failing_deletes.insert(path);
  }
  void fail_locks() {
    std::lock_guard lock(state_->mu);
    state_->fail_locks = true;
  }
  const Directory& inner() const { return *state_->inner; }

  Result<void, DeleteError> delete_file(const std::filesystem::path& path) const override {
    {
      std::lock_guard lock(state_->mu);
      if (state_->failing_deletes.count(path) != 0) {
        return Err(DeleteError::IoError{IoError(IoErrorKind::PermissionDenied, "injected"), path});
      }
    }
    return state_->inner->delete_file(path);
  }
  IoResult atomic_write(const std::filesystem::path& path,
                        std::span<const uint8_t> bytes) const override {
    {
      std::lock_guard lock(state_->mu);
      ++state_->atomic_writes[path];
    }
    return state_->inner->atomic_write(path, bytes);
  }
  IoResult sync_directory() const override {
    {
      std::lock_guard lock(state_->mu);
      ++state_->syncs;
    }
    return state_->inner->sync_directory();
  }
  Result<HeldLock, LockError> acquire_lock(const Lock& lock) const override {
    {
      std::lock_guard guard(state_->mu);
      if (state_->fail_locks) {
        return Err(LockError::IoError{IoError(IoErrorKind::PermissionDenied, "injected")});
      }
    }
    return state_->inner->acquire_lock(lock);
  }
  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<InstrumentedDirectory>(*this);
  }
  std::string debug_string() const override {
    return "InstrumentedDirectory(" + state_->inner->debug_string() + ")";
  }

 protected:
  const Directory& target() const override { return *state_->inner; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace morvane::testing
