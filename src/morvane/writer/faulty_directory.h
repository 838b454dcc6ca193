// FaultyDirectory (tests only): forwards to a wrapped directory, records the
// durability events (a file's writer terminated, a directory sync, an
// atomic write) in order, and can fail or hold the creation of files on
// threads whose OS name starts with a given prefix (an indexing worker, a
// merge thread).
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morvane/directory/directory.h"

namespace morvane::writer::testing {

inline std::string current_os_thread_name() {
  char name[16] = {0};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

class FaultyDirectory final : public Directory {
 public:
  struct Event {
    enum class Kind { Terminate, Sync, AtomicWrite } kind;
    std::filesystem::path path;  // empty for Sync
  };
  struct State {
    std::unique_ptr<Directory> inner;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Event> events;        // Guarded by mu.
    std::string fail_writes_on;       // Guarded by mu: thread-name prefix, empty: none.
    std::string hold_writes_on;       // Guarded by mu: thread-name prefix, empty: none.
    int held = 0;                     // Guarded by mu: writers waiting at the gate.
  };

  explicit FaultyDirectory(std::unique_ptr<Directory> inner) : state_(std::make_shared<State>()) {
    state_->inner = std::move(inner);
  }
  const std::shared_ptr<State>& state() const { return state_; }

  Result<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override {
    return state_->inner->get_file_handle(path);
  }
  Result<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override {
    return state_->inner->open_read(path);
  }
  Result<void, DeleteError> delete_file(const std::filesystem::path& path) const override {
    return state_->inner->delete_file(path);
  }
  Result<bool, OpenReadError> exists(const std::filesystem::path& path) const override {
    return state_->inner->exists(path);
  }
  Result<std::unique_ptr<TerminatingWrite>, OpenWriteError> open_write_unbuffered(
      const std::filesystem::path& path) const override {
    const std::string thread = current_os_thread_name();
    {
      std::unique_lock lock(state_->mu);
      auto matches = [&](const std::string& prefix) {
        return !prefix.empty() && thread.rfind(prefix, 0) == 0;
      };
      if (matches(state_->hold_writes_on)) {
        ++state_->held;
        state_->cv.notify_all();
        state_->cv.wait(lock, [&] { return !matches(state_->hold_writes_on); });
        --state_->held;
      }
      if (matches(state_->fail_writes_on)) {
        return Err(OpenWriteError(
            OpenWriteError::IoError{SharedIoError(IoError(IoErrorKind::Other, "injected failure")), path}));
      }
    }
    MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TerminatingWrite> inner,
                             state_->inner->open_write_unbuffered(path));
    return std::unique_ptr<TerminatingWrite>(
        std::make_unique<RecordingWrite>(std::move(inner), state_, path));
  }
  Result<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override {
    return state_->inner->atomic_read(path);
  }
  IoResult atomic_write(const std::filesystem::path& path,
                        std::span<const uint8_t> bytes) const override {
    MORVANE_TRY(state_->inner->atomic_write(path, bytes));
    record({Event::Kind::AtomicWrite, path});
    return Ok();
  }
  IoResult sync_directory() const override {
    MORVANE_TRY(state_->inner->sync_directory());
    record({Event::Kind::Sync, {}});
    return Ok();
  }
  Result<HeldLock, LockError> acquire_lock(const Lock& lock) const override {
    return state_->inner->acquire_lock(lock);
  }
  Result<WatchSubscription, MorvaneError> watch(WatchCallback callback) const override {
    return state_->inner->watch(std::move(callback));
  }
  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<FaultyDirectory>(*this);
  }
  std::string debug_string() const override {
    return "FaultyDirectory(" + state_->inner->debug_string() + ")";
  }

 private:
  class RecordingWrite final : public TerminatingWrite {
   public:
    RecordingWrite(std::unique_ptr<TerminatingWrite> inner, std::shared_ptr<State> state,
                   std::filesystem::path path)
        : inner_(std::move(inner)), state_(std::move(state)), path_(std::move(path)) {}
    Result<size_t, IoError> write(std::span<const uint8_t> bytes) override {
      return inner_->write(bytes);
    }
    IoResult flush() override { return inner_->flush(); }
    IoResult terminate_ref(TerminationToken token) override {
      MORVANE_TRY(inner_->terminate_ref(token));
      std::lock_guard lock(state_->mu);
      state_->events.push_back({Event::Kind::Terminate, path_});
      return Ok();
    }

   private:
    std::unique_ptr<TerminatingWrite> inner_;
    std::shared_ptr<State> state_;
    std::filesystem::path path_;
  };

  void record(Event event) const {
    std::lock_guard lock(state_->mu);
    state_->events.push_back(std::move(event));
  }

  std::shared_ptr<State> state_;
};

}  // namespace morvane::writer::testing
