/*
 * Keeps a whole Directory in memory: one mutex guards a map from path to OwnedBytes and the set of
 * held lock names. Writers buffer bytes locally and store the whole buffer under their path at
 * each flush and at termination, so readers see either the reserved empty file or a full snapshot.
 * open_write_unbuffered reserves the path with empty bytes, which makes a second open of the same
 * path fail. Blocking lock requests wait on a condition variable that each release signals, and
 * watch callbacks run only after an atomic_write of META_FILEPATH.
 */
#include "morvane/directory/ram_directory.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "morvane/common/owned_bytes.h"

namespace morvane {

struct RamDirectory::Inner {
  std::mutex mu;
  std::map<std::filesystem::path, OwnedBytes> files;  // Guarded by mu.
  std::set<std::string> held_locks;                   // Guarded by mu.
  std::condition_variable lock_released;              // Signalled when held_locks shrinks.
  WatchCallbackList watchers;
};

namespace {

// Collects the bytes of one new file and publishes them at flush and at
// termination.
class RamFileWriter final : public TerminatingWrite {
 public:
  RamFileWriter(std::shared_ptr<RamDirectory::Inner> inner, std::filesystem::path path)
      : inner_(std::move(inner)), path_(std::move(path)) {}

  // Never fails and never writes short; the bytes reach the directory only at the next flush or
  // terminate.
  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult flush() override {
    publish();
    return Ok();
  }
  IoResult terminate_ref(TerminationToken) override {
    publish();
    return Ok();
  }

 private:
  // Stores everything written so far in place of the previous publish, so repeated flushes never
  // duplicate bytes.
  void publish() {
    OwnedBytes content = OwnedBytes::from_vector(data_);
    std::lock_guard lock(inner_->mu);
    // operator[] recreates the entry if the path was deleted after the writer was opened.
    inner_->files[path_] = std::move(content);
  }

  std::shared_ptr<RamDirectory::Inner> inner_;
  std::filesystem::path path_;
  std::vector<uint8_t> data_;
};

class RamLockRelease final : public HeldLock::Release {
 public:
  RamLockRelease(std::shared_ptr<RamDirectory::Inner> inner, std::string path)
      : inner_(std::move(inner)), path_(std::move(path)) {}
  ~RamLockRelease() override {
    {
      std::lock_guard lock(inner_->mu);
      inner_->held_locks.erase(path_);
    }
    // Notifies after mu is released, so woken waiters can take it at once; every waiter wakes and
    // rechecks its own name.
    inner_->lock_released.notify_all();
  }

 private:
  std::shared_ptr<RamDirectory::Inner> inner_;
  std::string path_;
};

}  // namespace

RamDirectory::RamDirectory() : inner_(std::make_shared<Inner>()) {}

size_t RamDirectory::num_files() const {
  std::lock_guard lock(inner_->mu);
  // Counts paths reserved by open writers too, even before their first publish.
  return inner_->files.size();
}

std::vector<std::filesystem::path> RamDirectory::list_files() const {
  std::lock_guard lock(inner_->mu);
  std::vector<std::filesystem::path> paths;
  for (const auto& [path, content] : inner_->files) paths.push_back(path);
  return paths;
}

Result<std::shared_ptr<const FileHandle>, OpenReadError> RamDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  std::lock_guard lock(inner_->mu);
  auto it = inner_->files.find(path);
  if (it == inner_->files.end()) return Err(OpenReadError::FileDoesNotExist{path});
  return std::shared_ptr<const FileHandle>(std::make_shared<const OwnedBytes>(it->second));
}

Result<void, DeleteError> RamDirectory::delete_file(const std::filesystem::path& path) const {
  std::lock_guard lock(inner_->mu);
  // erase returns the number of entries removed, which is 0 when the path is absent.
  if (inner_->files.erase(path) == 0) return Err(DeleteError::FileDoesNotExist{path});
  return Ok();
}

Result<bool, OpenReadError> RamDirectory::exists(const std::filesystem::path& path) const {
  std::lock_guard lock(inner_->mu);
  return inner_->files.count(path) != 0;
}

Result<std::unique_ptr<TerminatingWrite>, OpenWriteError> RamDirectory::open_write_unbuffered(
    const std::filesystem::path& path) const {
  std::lock_guard lock(inner_->mu);
  // emplace never overwrites: a taken path, even one only reserved by a writer, yields
  // FileAlreadyExists.
  if (!inner_->files.emplace(path, OwnedBytes()).second) {
    return Err(OpenWriteError::FileAlreadyExists{path});
  }
  return std::unique_ptr<TerminatingWrite>(std::make_unique<RamFileWriter>(inner_, path));
}

Result<std::vector<uint8_t>, OpenReadError> RamDirectory::atomic_read(
    const std::filesystem::path& path) const {
  std::lock_guard lock(inner_->mu);
  auto it = inner_->files.find(path);
  if (it == inner_->files.end()) return Err(OpenReadError::FileDoesNotExist{path});
  std::span<const uint8_t> bytes = it->second.as_slice();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

IoResult RamDirectory::atomic_write(const std::filesystem::path& path,
                                    std::span<const uint8_t> bytes) const {
  OwnedBytes content = OwnedBytes::from_vector(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  {
    std::lock_guard lock(inner_->mu);
    inner_->files[path] = std::move(content);
  }
  // Callbacks run without the lock, so they may use this directory.
  if (path == META_FILEPATH) (void)inner_->watchers.broadcast().wait();
  return Ok();
}

Result<HeldLock, LockError> RamDirectory::acquire_lock(const Lock& lock) const {
  std::string path(lock.filepath);
  std::unique_lock guard(inner_->mu);
  if (lock.is_blocking) {
    // wait releases mu while sleeping and rechecks the name on every wakeup, so a spurious wakeup
    // cannot take a lock that is still held.
    inner_->lock_released.wait(guard, [&] { return inner_->held_locks.count(path) == 0; });
  } else if (inner_->held_locks.count(path) != 0) {
    return Err(LockError::LockBusy{});
  }
  inner_->held_locks.insert(path);
  return HeldLock(std::make_unique<RamLockRelease>(inner_, std::move(path)));
}

Result<WatchSubscription, MorvaneError> RamDirectory::watch(WatchCallback callback) const {
  return inner_->watchers.subscribe(std::move(callback));
}

std::unique_ptr<Directory> RamDirectory::box_clone() const {
  return std::make_unique<RamDirectory>(*this);
}

}  // namespace morvane
