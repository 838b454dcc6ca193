// atomic_replace: replaces a file's content so that readers see the old or
// the new bytes, never a mix, and the new bytes survive a power loss once it
// returns.
//
// Steps: create ".tmp" + 6 random alphanumerics next to the target
// (create-new, mode 0600; a name collision draws again, up to 65536 times),
// write the bytes, fdatasync, close, fsync the parent directory, rename over
// the target, fsync the parent directory again. The second directory sync
// makes the rename itself durable: without it a crash right after an
// acknowledged commit could bring the old "meta.json" back. Any failure
// after the temporary file exists removes it.
//
// FileSystemCalls is the seam for the directory sync and the rename, so tests
// can record their order or make them fail. Stateless; callable from any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"

namespace morvane {

class FileSystemCalls {
 public:
  virtual ~FileSystemCalls() = default;
  // fsync of a directory, repeated when interrupted.
  virtual IoResult sync_directory(const std::filesystem::path& dir);
  // rename(2).
  virtual IoResult rename(const std::filesystem::path& from, const std::filesystem::path& to);

  // The real system calls.
  static FileSystemCalls& system();
};

// Requires: `target` has a parent directory. Failures: the I/O error of the
// failing step; AlreadyExists "too many temporary files exist".
IoResult atomic_replace(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                        FileSystemCalls& calls = FileSystemCalls::system());

// Whether `name` has the form of atomic_replace's temporary files.
bool is_atomic_replace_temp_name(std::string_view name);

// Removes the temporary files that interrupted atomic_replace calls left in
// `dir` (a process killed between creating one and the rename), and returns
// how many. Only regular files are removed, never through a link. Requires:
// nothing else replaces files in `dir` meanwhile (the caller holds the
// index's writer lock).
Result<size_t, IoError> remove_atomic_replace_leftovers(const std::filesystem::path& dir);

}  // namespace morvane
