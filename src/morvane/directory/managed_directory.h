// ManagedDirectory: the Directory the engine writes indexes through. It wraps
// another Directory (an MmapDirectory in practice) and
//   - records every file the engine creates in ".managed.json" (a compact
//     JSON array of path strings followed by "\n"), registering a file before
//     it is created so that a crash leaves at worst an unreferenced entry;
//   - appends the checksum footer (footer.h) to every file written through
//     open_write, and checks and strips it when files are opened for reading;
//   - deletes managed files that are no longer referenced (collect_garbage).
// Paths starting with "." (lock files, ".managed.json", temporary files) are
// never managed, and garbage collection never deletes them or "meta.json".
//
// A ManagedDirectory is a cheap handle; copies share the wrapped directory
// and the managed set. Every operation is thread-safe. Internally the managed
// set is guarded by a reader-writer mutex that is never held during I/O;
// writes of ".managed.json" are ordered by a second mutex taken before the
// first, never after it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/directory/directory.h"
#include "morvane/error/morvane_error.h"

namespace morvane {

inline constexpr std::string_view MANAGED_FILEPATH = ".managed.json";

struct GarbageCollectionResult {
  // Paths deleted by this collection, or found already missing.
  std::vector<std::filesystem::path> deleted_files;
  // Paths whose deletion failed; they stay managed and are retried next time.
  std::vector<std::filesystem::path> failed_to_delete_files;
};

class ManagedDirectory final : public Directory {
 public:
  // Wraps `directory`, loading ".managed.json" (missing: an empty set).
  // Failures: DataCorruption naming ".managed.json" when it is not a JSON
  // array of strings; other read errors converted to MorvaneError.
  static Result<ManagedDirectory, MorvaneError> wrap(std::unique_ptr<Directory> directory);

  // Records `path` as managed and rewrites ".managed.json" when it was not
  // managed yet (the first registration also syncs the directory). Paths
  // starting with "." are ignored. Failures: the I/O error of the write.
  IoResult register_file_as_managed(const std::filesystem::path& path) const;

  // Deletes every managed file not in `living_files()`, except "meta.json"
  // and dot-files. `living_files` is called once, while META_LOCK is held
  // (so it must not take META_LOCK itself) and no mutex of this object is.
  // A file already missing counts as deleted. When something was deleted,
  // syncs the directory and rewrites ".managed.json". Failures: LockFailure
  // when META_LOCK cannot be taken; IoError from the sync or the rewrite.
  Result<GarbageCollectionResult, MorvaneError> collect_garbage(
      const std::function<std::set<std::filesystem::path>()>& living_files) const;

  // The managed paths, in path order.
  std::set<std::filesystem::path> list_managed_files() const;

  // Recomputes the CRC-32 of `path`'s payload and compares it with its
  // footer. Failures: OpenReadError / IncompatibleIndex as open_read;
  // DataCorruption naming the file when the checksums differ.
  Result<void, MorvaneError> validate_checksum(const std::filesystem::path& path) const;

  // The payload without its footer, as a shared handle. Failures:
  // FileDoesNotExist; IoError for the path when the footer cannot be read;
  // IncompatibleIndex for a format version outside the supported range.
  Result<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  // The payload without its footer. Failures as get_file_handle.
  Result<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override;
  // Registers the file (failure: IoError for the path), creates it and
  // returns a writer that appends the footer on termination.
  Result<std::unique_ptr<TerminatingWrite>, OpenWriteError> open_write_unbuffered(
      const std::filesystem::path& path) const override;
  // Registers the path, then writes atomically without a footer.
  IoResult atomic_write(const std::filesystem::path& path,
                        std::span<const uint8_t> bytes) const override;

  // Pass through to the wrapped directory.
  Result<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  Result<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  Result<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override;
  IoResult sync_directory() const override;
  Result<HeldLock, LockError> acquire_lock(const Lock& lock) const override;
  Result<WatchSubscription, MorvaneError> watch(WatchCallback callback) const override;

  std::unique_ptr<Directory> box_clone() const override;
  // "ManagedDirectory(" + the wrapped directory's rendering + ")".
  std::string debug_string() const override;

 private:
  struct Shared;
  explicit ManagedDirectory(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // The footer-checked payload of `path`.
  Result<FileSlice, OpenReadError> open_checked(const std::filesystem::path& path) const;
  // Writes ".managed.json" unless a snapshot at least as new as
  // `generation` is already on disk.
  IoResult persist_managed_paths(uint64_t generation) const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace morvane
