// MmapDirectory: a Directory over one filesystem directory.
//
// Reads go through read-only shared memory maps. The directory keeps a cache
// from file path to a weak reference on its map, so opening a file that is
// still mapped reuses the map (a hit) and a map lives exactly as long as some
// OwnedBytes view of it; empty files are never mapped. Deleting, creating or
// atomically replacing a path drops its cache entry, so a later open never
// serves the bytes of a file that the path no longer names. New files are written
// through a SafeFileWriter and become durable when terminated. atomic_write
// goes through atomic_replace (atomic_file.h): a temporary file and a rename,
// with the parent directory synchronised before and after the rename. Locks are advisory whole-file
// locks (flock) on lock files that are never deleted. "meta.json" is watched
// by a FileWatcher started on the first watch() call.
//
// An MmapDirectory is a cheap handle: copies (and box_clone) share the root,
// the map cache and the watcher, which stops when the last handle is gone.
// Every operation is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "morvane/directory/directory.h"
#include "morvane/error/directory_error.h"

namespace morvane {

// Memory advice applied to every new map (madvise).
enum class MemoryAdvice { Normal, Random, Sequential, WillNeed, DontNeed };

struct MmapCacheInfo {
  uint64_t hits = 0;
  uint64_t misses = 0;
  // Full paths of the files currently mapped through the cache.
  std::vector<std::filesystem::path> mmapped;
};

class MmapDirectory final : public Directory {
 public:
  // Opens an existing directory. Failures: DoesNotExist (metadata cannot be
  // read), IoError (canonicalisation failed), NotADirectory.
  static Result<MmapDirectory, OpenDirectoryError> open(const std::filesystem::path& path);
  // The same, with `advice` applied to every new map.
  static Result<MmapDirectory, OpenDirectoryError> open_with_madvice(
      const std::filesystem::path& path, MemoryAdvice advice);
  // A directory in a fresh temporary directory that is removed, with its
  // content, when the last handle is gone. Failure: FailedToCreateTempDir.
  static Result<MmapDirectory, OpenDirectoryError> create_from_tempdir();

  // The canonical root path.
  const std::filesystem::path& root() const;
  // Cache counters and the files currently mapped.
  MmapCacheInfo get_cache_info() const;

  Result<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  Result<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  Result<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  Result<std::unique_ptr<TerminatingWrite>, OpenWriteError> open_write_unbuffered(
      const std::filesystem::path& path) const override;
  Result<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override;
  // Failures: InvalidInput "Path {:?} does not have parent directory." when
  // root/path has no parent; AlreadyExists "too many temporary files exist"
  // after 65536 name collisions; the I/O errors of the steps. The temporary
  // file is removed when a step after its creation fails.
  IoResult atomic_write(const std::filesystem::path& path,
                        std::span<const uint8_t> bytes) const override;
  IoResult sync_directory() const override;
  Result<HeldLock, LockError> acquire_lock(const Lock& lock) const override;
  Result<WatchSubscription, MorvaneError> watch(WatchCallback callback) const override;
  std::unique_ptr<Directory> box_clone() const override;
  // "MmapDirectory(\"/canonical/root\")".
  std::string debug_string() const override;

 private:
  struct Inner;
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  static Result<MmapDirectory, OpenDirectoryError> open_impl(const std::filesystem::path& path,
                                                             std::optional<MemoryAdvice> advice);

  std::shared_ptr<Inner> inner_;
};

}  // namespace morvane
