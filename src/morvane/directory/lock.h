// Lock and HeldLock: advisory lock files of an index directory.
//
// A Lock names a lock file and whether acquiring it waits. INDEX_WRITER_LOCK
// is held for the whole life of an index writer so that one writer exists
// per index across processes; it never waits. META_LOCK is held briefly by
// garbage collection and by readers loading the segment list; it waits.
// Directory::acquire_lock returns a HeldLock, which keeps the lock until it
// is destroyed. HeldLock is move-only and owned by one holder; it may be
// destroyed on any thread.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

namespace morvane {

struct Lock {
  // Path of the lock file relative to the directory. Points at static
  // storage (a literal) or at text that outlives the Lock.
  std::string_view filepath;
  // true: acquiring waits until the lock is free; false: fails at once when
  // it is held (LockError::LockBusy).
  bool is_blocking = false;
};

inline constexpr Lock INDEX_WRITER_LOCK{".morvane-writer.lock", false};
inline constexpr Lock META_LOCK{".morvane-meta.lock", true};

class HeldLock {
 public:
  // What a directory keeps for a held lock; its destructor releases it.
  class Release {
   public:
    virtual ~Release() = default;
  };

  HeldLock() = default;
  explicit HeldLock(std::unique_ptr<Release> release) : release_(std::move(release)) {}
  HeldLock(HeldLock&&) noexcept = default;
  HeldLock& operator=(HeldLock&&) noexcept = default;

  // False for a default-constructed or moved-from value.
  bool is_held() const { return release_ != nullptr; }
  // Releases the lock now.
  void release() { release_.reset(); }

 private:
  std::unique_ptr<Release> release_;
};

}  // namespace morvane
