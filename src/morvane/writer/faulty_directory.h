// FaultyDirectory (tests only): forwards to a wrapped directory and
//   - records the durability events (a file's writer terminated, a
//     directory sync, an atomic write) in order;
//   - fails or holds the creation of files on threads whose OS name starts
//     with a given prefix (an indexing worker, a merge thread);
//   - injects one armed Fault: the Nth open, write, sync, rename (atomic
//     write) or map (open for reading) after arming fails with an errno,
//     optionally every later one too; writes can be made short;
//   - simulates a crash: crash() leaves in the wrapped directory only what
//     was made durable (see below), so that reopening it shows what a
//     machine would find after losing power.
//
// The durability model: a file created here keeps its bytes only if its
// writer was terminated successfully (the data sync), and keeps its name
// only if a directory sync or an atomic write succeeded after it was
// created (the real atomic write syncs the directory before its rename).
// At a crash, a file without its data sync is cut to a prefix of a length
// drawn from the crash seed (possibly empty); one without its name is
// removed. An atomic write that failed after replacing the file is undone.
// Removals are durable at once.
#pragma once

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "morvane/directory/forwarding_directory.h"
#include "morvane/directory/sync_error.h"

namespace morvane::writer::testing {

inline std::string current_os_thread_name() {
  char name[16] = {0};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// The operations a Fault can hit.
enum class FaultOp {
  Open,    // creating a file (open_write)
  Write,   // one write call on a created file
  Sync,    // a created file's writer terminated (fdatasync), or a directory sync
  Rename,  // an atomic write (temporary file, sync, rename)
  Map,     // opening a file for reading (get_file_handle, open_read)
};
inline constexpr size_t NUM_FAULT_OPS = 5;

inline const char* fault_op_name(FaultOp op) {
  switch (op) {
    case FaultOp::Open: return "open";
    case FaultOp::Write: return "write";
    case FaultOp::Sync: return "sync";
    case FaultOp::Rename: return "rename";
    case FaultOp::Map: return "map";
  }
  return "?";
}

struct Fault {
  FaultOp op = FaultOp::Write;
  uint64_t nth = 1;      // the Nth call of `op` after arming (1-based) fails
  int error_code = 5;    // errno of the failure (EIO)
  bool sticky = false;   // every later call of `op` fails too (a full disk)
  // Rename only: the file is replaced, then the directory sync fails, so
  // the caller sees an error and the replacement is not durable.
  bool after_effect = false;
  // A lying device, for checking the checkers: the operation is not done
  // (a write is dropped, a sync does not make anything durable, a rename
  // does not happen) but reports success.
  bool swallow = false;
};

class FaultyDirectory final : public ForwardingDirectory {
 public:
  struct Event {
    // Fault: an armed fault fired (on the operation `op`).
    enum class Kind { Terminate, Sync, AtomicWrite, Fault } kind;
    std::filesystem::path path;  // empty for Sync and Fault
    FaultOp op = FaultOp::Open;  // Fault only
  };
  // What is known of a file created through this directory.
  struct Created {
    bool data_synced = false;
    bool name_synced = false;
  };
  struct State {
    std::unique_ptr<Directory> inner;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Event> events;        // Guarded by mu.
    std::string fail_writes_on;       // Guarded by mu: thread-name prefix, empty: none.
    std::string hold_writes_on;       // Guarded by mu: thread-name prefix, empty: none.
    int held = 0;                     // Guarded by mu: writers waiting at the gate.

    std::optional<Fault> fault;                      // Guarded by mu.
    std::array<uint64_t, NUM_FAULT_OPS> calls{};     // Guarded by mu: since arming.
    uint64_t injected = 0;                           // Guarded by mu: faults that fired.
    bool short_writes = false;                       // Guarded by mu.
    std::map<std::filesystem::path, Created> created;  // Guarded by mu.
    // Atomic writes that failed after replacing the file: the content to
    // restore at a crash (nullopt: the file did not exist).
    std::map<std::filesystem::path, std::optional<std::vector<uint8_t>>> undurable;  // Guarded by mu.

    // Counts a call of `op`; the armed fault when it fires on this call.
    std::optional<Fault> hit(FaultOp op) {
      std::lock_guard lock(mu);
      const uint64_t n = ++calls[static_cast<size_t>(op)];
      if (!fault || fault->op != op) return std::nullopt;
      if (n == fault->nth || (fault->sticky && n > fault->nth)) {
        ++injected;
        events.push_back({Event::Kind::Fault, {}, op});
        return fault;
      }
      return std::nullopt;
    }
  };

  explicit FaultyDirectory(std::unique_ptr<Directory> inner) : state_(std::make_shared<State>()) {
    state_->inner = std::move(inner);
  }
  const std::shared_ptr<State>& state() const { return state_; }

  // Arms `fault` and restarts the call counts.
  void arm(const Fault& fault) const {
    std::lock_guard lock(state_->mu);
    state_->fault = fault;
    state_->calls = {};
  }
  void disarm() const {
    std::lock_guard lock(state_->mu);
    state_->fault.reset();
  }
  // Each write call then passes on at most half of its bytes (at least one).
  void set_short_writes(bool on) const {
    std::lock_guard lock(state_->mu);
    state_->short_writes = on;
  }
  uint64_t injected() const {
    std::lock_guard lock(state_->mu);
    return state_->injected;
  }
  uint64_t calls(FaultOp op) const {
    std::lock_guard lock(state_->mu);
    return state_->calls[static_cast<size_t>(op)];
  }

  // Brings the wrapped directory to what survives a crash now (the model
  // above), disarms, and forgets what it knew: the files left count as
  // durable. No writer of this directory may be in use. Returns the number
  // of files cut or removed.
  size_t crash(uint64_t seed) const {
    std::lock_guard lock(state_->mu);
    std::mt19937_64 rng(seed);
    const Directory& inner = *state_->inner;
    size_t lost = 0;
    for (const auto& [path, created] : state_->created) {
      auto exists = inner.exists(path);
      if (!exists || !*exists) continue;
      if (!created.name_synced) {
        (void)inner.delete_file(path);
        ++lost;
        continue;
      }
      if (created.data_synced) continue;
      auto bytes = inner.atomic_read(path);
      (void)inner.delete_file(path);
      ++lost;
      if (!bytes) continue;
      const size_t keep = bytes->empty() ? 0 : rng() % bytes->size();
      auto writer = inner.open_write_unbuffered(path);
      if (!writer) continue;
      (void)(*writer)->write_all(std::span<const uint8_t>(bytes->data(), keep));
      (void)std::move(**writer).terminate();
    }
    for (const auto& [path, old] : state_->undurable) {
      ++lost;
      if (old) {
        (void)inner.atomic_write(path, *old);
      } else {
        (void)inner.delete_file(path);
      }
    }
    state_->created.clear();
    state_->undurable.clear();
    state_->fault.reset();
    state_->short_writes = false;
    return lost;
  }

  Result<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override {
    if (auto fault = state_->hit(FaultOp::Map)) {
      return Err(OpenReadError(
          OpenReadError::IoError{SharedIoError(IoError::from_errno(fault->error_code)), path}));
    }
    return state_->inner->get_file_handle(path);
  }
  Result<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override {
    if (auto fault = state_->hit(FaultOp::Map)) {
      return Err(OpenReadError(
          OpenReadError::IoError{SharedIoError(IoError::from_errno(fault->error_code)), path}));
    }
    return state_->inner->open_read(path);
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
    if (auto fault = state_->hit(FaultOp::Open)) {
      return Err(OpenWriteError(
          OpenWriteError::IoError{SharedIoError(IoError::from_errno(fault->error_code)), path}));
    }
    MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TerminatingWrite> inner,
                             state_->inner->open_write_unbuffered(path));
    {
      std::lock_guard lock(state_->mu);
      state_->created[path] = Created{};
    }
    return std::unique_ptr<TerminatingWrite>(
        std::make_unique<RecordingWrite>(std::move(inner), state_, path));
  }
  IoResult atomic_write(const std::filesystem::path& path,
                        std::span<const uint8_t> bytes) const override {
    std::optional<Fault> fault = state_->hit(FaultOp::Rename);
    if (fault && fault->swallow) return Ok();
    if (fault && !fault->after_effect) return Err(IoError::from_errno(fault->error_code));
    std::optional<std::vector<uint8_t>> old;
    if (fault) {
      auto read = state_->inner->atomic_read(path);
      if (read) old = std::move(read).value();
    }
    MORVANE_TRY(state_->inner->atomic_write(path, bytes));
    std::lock_guard lock(state_->mu);
    if (fault) {
      // Keeps the oldest durable content when several replacements fail.
      state_->undurable.emplace(path, std::move(old));
      return Err(failed_sync_error(fault->error_code));
    }
    state_->undurable.erase(path);
    mark_names_synced();
    state_->events.push_back({Event::Kind::AtomicWrite, path});
    return Ok();
  }
  IoResult sync_directory() const override {
    if (auto fault = state_->hit(FaultOp::Sync)) {
      if (!fault->swallow) return Err(failed_sync_error(fault->error_code));
      return Ok();
    }
    MORVANE_TRY(state_->inner->sync_directory());
    std::lock_guard lock(state_->mu);
    mark_names_synced();
    state_->events.push_back({Event::Kind::Sync, {}});
    return Ok();
  }
  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<FaultyDirectory>(*this);
  }
  std::string debug_string() const override {
    return "FaultyDirectory(" + state_->inner->debug_string() + ")";
  }

 protected:
  const Directory& target() const override { return *state_->inner; }

 private:
  class RecordingWrite final : public TerminatingWrite {
   public:
    RecordingWrite(std::unique_ptr<TerminatingWrite> inner, std::shared_ptr<State> state,
                   std::filesystem::path path)
        : inner_(std::move(inner)), state_(std::move(state)), path_(std::move(path)) {}
    Result<size_t, IoError> write(std::span<const uint8_t> bytes) override {
      if (auto fault = state_->hit(FaultOp::Write)) {
        if (fault->swallow) return bytes.size();
        return Err(IoError::from_errno(fault->error_code));
      }
      bool short_writes;
      {
        std::lock_guard lock(state_->mu);
        short_writes = state_->short_writes;
      }
      if (short_writes && bytes.size() > 1) bytes = bytes.first(bytes.size() / 2);
      return inner_->write(bytes);
    }
    IoResult flush() override { return inner_->flush(); }
    IoResult terminate_ref(TerminationToken token) override {
      std::optional<Fault> fault = state_->hit(FaultOp::Sync);
      // The file is closed either way; whether its bytes are durable is
      // what the fault decides.
      MORVANE_TRY(inner_->terminate_ref(token));
      std::lock_guard lock(state_->mu);
      if (fault) {
        if (fault->swallow) return Ok();
        return Err(failed_sync_error(fault->error_code));
      }
      auto it = state_->created.find(path_);
      if (it != state_->created.end()) it->second.data_synced = true;
      state_->events.push_back({Event::Kind::Terminate, path_});
      return Ok();
    }

   private:
    std::unique_ptr<TerminatingWrite> inner_;
    std::shared_ptr<State> state_;
    std::filesystem::path path_;
  };

  // Caller holds state_->mu.
  void mark_names_synced() const {
    for (auto& [path, created] : state_->created) created.name_synced = true;
  }

  std::shared_ptr<State> state_;
};

}  // namespace morvane::writer::testing
