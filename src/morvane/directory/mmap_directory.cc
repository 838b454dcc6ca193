/*
 * Implements a Directory over one filesystem directory. Reads are served from read-only shared
 * maps of whole files, new files are written through file descriptors, and atomic writes replace a
 * file through atomic_replace. The shared Inner holds the canonical root, an optional madvise
 * hint, a cache from full path to a weak reference on each live MmapRegion, and the FileWatcher;
 * every MmapDirectory copy points at the same Inner. get_file_handle fills the cache, while
 * delete_file, open_write_unbuffered and atomic_write evict the path they change so that a later
 * open maps the new file. Locks are flock locks on a descriptor that is held until release.
 */
#include "morvane/directory/mmap_directory.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "morvane/common/log.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/directory/atomic_file.h"
#include "morvane/directory/file_watcher.h"
#include "morvane/directory/safe_file_writer.h"
#include "morvane/error/debug_format.h"

namespace morvane {
namespace {

// All debug output of this file goes to one named logger, fetched on each call.
spdlog::logger& logger() { return log::get("morvane::directory::mmap_directory"); }

// Generic and system categories carry errno numbers, so they go through from_errno; any other
// category becomes Other with its message text.
IoError io_error_of(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return IoError::from_errno(ec.value());
  }
  return IoError(IoErrorKind::Other, ec.message());
}

// A read-only shared map of a whole file; unmapped with the last reference.
struct MmapRegion {
  // len is the file size at map time, and munmap needs the same address and length.
  void* addr = nullptr;
  size_t len = 0;
  MmapRegion(void* a, size_t l) : addr(a), len(l) {}
  MmapRegion(const MmapRegion&) = delete;
  MmapRegion& operator=(const MmapRegion&) = delete;
  // Runs when the last shared_ptr goes: once the cache entry has expired and the last OwnedBytes
  // view is gone.
  ~MmapRegion() { ::munmap(addr, len); }
};

int madvice_value(MemoryAdvice advice) {
  switch (advice) {
    case MemoryAdvice::Normal:
      return MADV_NORMAL;
    case MemoryAdvice::Random:
      return MADV_RANDOM;
    case MemoryAdvice::Sequential:
      return MADV_SEQUENTIAL;
    case MemoryAdvice::WillNeed:
      return MADV_WILLNEED;
    case MemoryAdvice::DontNeed:
      return MADV_DONTNEED;
  }
  // Reached only for a value outside the listed enumerators.
  return MADV_NORMAL;
}

// Retries only on EINTR; any other failure returns -1 and leaves errno for the caller to read.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Owns the lock descriptor. Destroying it closes the descriptor, which drops the flock lock taken
// on it, but the lock file stays on disk.
class ReleaseLockFile final : public HeldLock::Release {
 public:
  ReleaseLockFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~ReleaseLockFile() override {
    logger().debug("Releasing lock {}", debug_path(path_));
    ::close(fd_);
  }

 private:
  std::filesystem::path path_;
  int fd_;
};

}  // namespace

struct MmapDirectory::Inner {
  std::filesystem::path root;
  std::optional<MemoryAdvice> advice;
  // Removed with its content when the state goes (create_from_tempdir).
  std::optional<std::filesystem::path> temp_dir;

  // Guards the cache and its two counters. root, advice and temp_dir are set before a handle is
  // returned to callers.
  std::mutex cache_mu;
  // Full path -> the live map of that file, if any.
  std::unordered_map<std::string, std::weak_ptr<const MmapRegion>> cache;  // Guarded by cache_mu.
  uint64_t cache_hits = 0;                                                 // Guarded by cache_mu.
  uint64_t cache_misses = 0;                                               // Guarded by cache_mu.

  std::unique_ptr<FileWatcher> watcher;

  // Runs when the last MmapDirectory copy goes.
  ~Inner() {
    // Stop polling before the directory can disappear.
    watcher.reset();
    if (temp_dir.has_value()) {
      std::error_code ec;
      // The error goes into ec and is dropped, so destruction never throws.
      std::filesystem::remove_all(*temp_dir, ec);
    }
  }

  // Forgets the map of `key`: the path now names another file (or none), so
  // a later open must not be served the old bytes. Views keep the old map.
  void evict(const std::string& key) {
    std::lock_guard lock(cache_mu);
    cache.erase(key);
  }

  // The live map of `key`, counting a hit, or null. Requires: cache_mu held.
  std::shared_ptr<const MmapRegion> lookup_locked(const std::string& key) {
    auto it = cache.find(key);
    if (it == cache.end()) return nullptr;
    // An entry can exist with an expired map; that case returns null and counts no hit, so the
    // caller maps the file again.
    std::shared_ptr<const MmapRegion> region = it->second.lock();
    if (region != nullptr) ++cache_hits;
    return region;
  }
};

Result<MmapDirectory, OpenDirectoryError> MmapDirectory::open(const std::filesystem::path& path) {
  return open_impl(path, std::nullopt);
}

Result<MmapDirectory, OpenDirectoryError> MmapDirectory::open_with_madvice(
    const std::filesystem::path& path, MemoryAdvice advice) {
  return open_impl(path, advice);
}

Result<MmapDirectory, OpenDirectoryError> MmapDirectory::open_impl(
    const std::filesystem::path& path, std::optional<MemoryAdvice> advice) {
  // A NUL would cut the path short at c_str(), so the system calls would act on a different path.
  if (path.native().find('\0') != std::string::npos) {
    return Err(OpenDirectoryError::IoError{
        IoError(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"), path});
  }
  struct stat st {};
  // Any stat failure on the given path, not only a missing one, is reported as DoesNotExist.
  if (::stat(path.c_str(), &st) != 0) return Err(OpenDirectoryError::DoesNotExist{path});
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return Err(OpenDirectoryError::IoError{io_error_of(ec), path});
  // Checked on the canonical path, so a symlink to a directory is accepted and a symlink to a
  // regular file gives NotADirectory.
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Err(OpenDirectoryError::NotADirectory{path});
  }
  auto inner = std::make_shared<Inner>();
  inner->root = canonical;
  inner->advice = advice;
  // The watcher follows META_FILEPATH under the canonical root.
  inner->watcher = std::make_unique<FileWatcher>(canonical / META_FILEPATH);
  return MmapDirectory(std::move(inner));
}

Result<MmapDirectory, OpenDirectoryError> MmapDirectory::create_from_tempdir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return Err(OpenDirectoryError::FailedToCreateTempDir{io_error_of(ec)});
  // mkdtemp replaces the six trailing X characters in place, so afterwards pattern holds the
  // created directory's path.
  std::string pattern = (base / "morvane-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Err(OpenDirectoryError::FailedToCreateTempDir{IoError::from_errno(errno)});
  }
  Result<MmapDirectory, OpenDirectoryError> opened = open(pattern);
  if (!opened) {
    // Removes the fresh directory so a failed open leaves nothing behind; the removal error goes
    // into ec and is dropped.
    std::filesystem::remove_all(pattern, ec);
    return opened;
  }
  // Set only after a successful open. It uses the canonical root, so removal targets the same
  // directory even when the temporary path goes through a symlink.
  opened->inner_->temp_dir = opened->inner_->root;
  return opened;
}

const std::filesystem::path& MmapDirectory::root() const { return inner_->root; }

MmapCacheInfo MmapDirectory::get_cache_info() const {
  MmapCacheInfo info;
  std::lock_guard lock(inner_->cache_mu);
  info.hits = inner_->cache_hits;
  info.misses = inner_->cache_misses;
  for (const auto& [key, weak] : inner_->cache) {
    // Only entries whose map is still alive are listed; expired entries still in the map are
    // skipped.
    if (!weak.expired()) info.mmapped.emplace_back(key);
  }
  return info;
}

Result<std::shared_ptr<const FileHandle>, OpenReadError> MmapDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  logger().debug("Open Read {}", debug_path(path));
  // The full native path is the cache key, so every open of a given relative path under this root
  // uses one key.
  const std::filesystem::path full = inner_->root / path;
  const std::string key = full.native();
  // Each view holds a shared reference on the region, so the map lives exactly as long as its
  // views.
  auto view_of = [](std::shared_ptr<const MmapRegion> region) {
    std::span<const uint8_t> bytes(static_cast<const uint8_t*>(region->addr), region->len);
    return std::make_shared<const OwnedBytes>(std::move(region), bytes);
  };
  {
    std::lock_guard lock(inner_->cache_mu);
    // Fast path: a live map is shared without touching the file. For example, two opens of a.idx
    // while the first view lives give one miss and one hit.
    if (auto region = inner_->lookup_locked(key)) return view_of(std::move(region));
  }

  // Mapping happens outside the cache lock; a concurrent opener of the same
  // file may map it too, and the second one to insert adopts the first map.
  const int fd = open_retrying(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Err(OpenReadError::FileDoesNotExist{path});
    return Err(OpenReadError::wrap_io_error(IoError::from_errno(errno), path));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    return Err(OpenReadError::wrap_io_error(IoError::from_errno(saved), path));
  }
  // The size is read once here; the map covers only these bytes, even if the file grows later.
  const auto len = static_cast<size_t>(st.st_size);
  // mmap rejects a zero length, so an empty file gets an empty OwnedBytes with no map and no cache
  // entry, and no miss is counted.
  if (len == 0) {
    ::close(fd);
    return std::shared_ptr<const FileHandle>(std::make_shared<const OwnedBytes>());
  }
  void* addr = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
  // errno is saved before close, which may overwrite it.
  const int map_errno = errno;
  ::close(fd);
  if (addr == MAP_FAILED) {
    return Err(OpenReadError::wrap_io_error(IoError::from_errno(map_errno), path));
  }
  // Advice is a hint; a refusal changes nothing about correctness.
  if (inner_->advice.has_value()) (void)::madvise(addr, len, madvice_value(*inner_->advice));
  auto region = std::make_shared<const MmapRegion>(addr, len);

  std::lock_guard lock(inner_->cache_mu);
  // This second check runs under the lock. If another opener inserted a live map in the meantime,
  // that map is returned and counts as a hit, and this region is unmapped when it goes out of
  // scope.
  if (auto existing = inner_->lookup_locked(key)) return view_of(std::move(existing));
  // Drop entries of maps that are gone, so deleted files do not pile up.
  std::erase_if(inner_->cache, [](const auto& entry) { return entry.second.expired(); });
  inner_->cache[key] = region;
  // A miss is counted only when a new map enters the cache.
  ++inner_->cache_misses;
  return view_of(std::move(region));
}

Result<void, DeleteError> MmapDirectory::delete_file(const std::filesystem::path& path) const {
  const std::filesystem::path full = inner_->root / path;
  // unlink removes only the name; existing maps of the file keep their bytes.
  if (::unlink(full.c_str()) != 0) {
    if (errno == ENOENT) return Err(DeleteError::FileDoesNotExist{path});
    return Err(DeleteError::IoError{IoError::from_errno(errno), path});
  }
  // Evicts only after a successful unlink.
  inner_->evict(full.native());
  return Ok();
}

Result<bool, OpenReadError> MmapDirectory::exists(const std::filesystem::path& path) const {
  const std::filesystem::path full = inner_->root / path;
  struct stat st {};
  if (::stat(full.c_str(), &st) == 0) return true;
  // ENOTDIR covers a path through a regular file, such as "f/x" where f is a file. Both errors
  // mean the path names nothing.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Err(OpenReadError::wrap_io_error(IoError::from_errno(errno), path));
}

Result<std::unique_ptr<TerminatingWrite>, OpenWriteError> MmapDirectory::open_write_unbuffered(
    const std::filesystem::path& path) const {
  logger().debug("Open Write {}", debug_path(path));
  const std::filesystem::path full = inner_->root / path;
  // O_EXCL makes creation fail on an existing name instead of truncating the file; the final mode
  // is 0666 filtered by the process umask.
  const int fd = open_retrying(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return Err(OpenWriteError::FileAlreadyExists{path});
    return Err(OpenWriteError::wrap_io_error(IoError::from_errno(errno), path));
  }
  // Any cache entry for this path belongs to an earlier file with the same name, so it is dropped.
  inner_->evict(full.native());
  return std::unique_ptr<TerminatingWrite>(std::make_unique<SafeFileWriter>(fd));
}

Result<std::vector<uint8_t>, OpenReadError> MmapDirectory::atomic_read(
    const std::filesystem::path& path) const {
  const std::filesystem::path full = inner_->root / path;
  const int fd = open_retrying(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Err(OpenReadError::FileDoesNotExist{path});
    return Err(OpenReadError::wrap_io_error(IoError::from_errno(errno), path));
  }
  std::vector<uint8_t> content;
  struct stat st {};
  // The size is only a capacity hint; the loop below reads until end of file, whatever the size.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[8192];
  while (true) {
    // Reads in 8 KiB chunks. Only n == 0 marks the end; a short read does not.
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return Err(OpenReadError::wrap_io_error(IoError::from_errno(saved), path));
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  ::close(fd);
  return content;
}

IoResult MmapDirectory::atomic_write(const std::filesystem::path& path,
                                     std::span<const uint8_t> bytes) const {
  logger().debug("Atomic Write {}", debug_path(path));
  const std::filesystem::path full = inner_->root / path;
  const std::filesystem::path parent = full.parent_path();
  // Example: joining "/" replaces the root, so full is "/" and equals its own root path, which
  // gives InvalidInput.
  if (parent.empty() || !full.has_relative_path() || full == full.root_path()) {
    return Err(IoError(IoErrorKind::InvalidInput, "Path {:?} does not have parent directory."));
  }

  IoResult replaced = atomic_replace(full, bytes);
  // The path now names new bytes; a live map of the old file must not be
  // served for it.
  inner_->evict(full.native());
  return replaced;
}

IoResult MmapDirectory::sync_directory() const {
  return FileSystemCalls::system().sync_directory(inner_->root);
}

Result<HeldLock, LockError> MmapDirectory::acquire_lock(const Lock& lock) const {
  const std::filesystem::path full = inner_->root / lock.filepath;
  // Read-only: flock needs no write access, and a file held open for
  // writing would keep the file system from being remounted read-only
  // while the index is open.
  const int fd = open_retrying(full.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Err(LockError::IoError{IoError::from_errno(errno)});
  if (lock.is_blocking) {
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int saved = errno;
      ::close(fd);
      return Err(LockError::IoError{IoError::from_errno(saved)});
    }
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return Err(LockError::LockBusy{});
  }
  // The release keeps the relative lock path only for its debug message.
  return HeldLock(std::make_unique<ReleaseLockFile>(std::filesystem::path(lock.filepath), fd));
}

Result<WatchSubscription, MorvaneError> MmapDirectory::watch(WatchCallback callback) const {
  // All copies share this one watcher through Inner.
  return inner_->watcher->watch(std::move(callback));
}

std::unique_ptr<Directory> MmapDirectory::box_clone() const {
  // The copy shares inner_, so the clone sees the same cache and watcher and keeps the temporary
  // directory alive.
  return std::make_unique<MmapDirectory>(*this);
}

std::string MmapDirectory::debug_string() const {
  return "MmapDirectory(" + debug_path(inner_->root) + ")";
}

}  // namespace morvane
