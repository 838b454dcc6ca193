// Directory: the interface through which the engine reaches every file of an
// index.
//
// Implementations: MmapDirectory (a filesystem directory, memory-mapped
// reads), RamDirectory (in memory) and ManagedDirectory (wraps another one,
// adds footers, tracks and garbage-collects files). A Directory value is a
// cheap handle over shared, internally synchronised state: every operation
// is const and may be called from any thread, and box_clone() gives another
// handle on the same state. Paths are relative to the directory (in practice
// bare file names); names starting with "." are internal files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "morvane/common/buffered_writer.h"
#include "morvane/common/file_handle.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/terminating_write.h"
#include "morvane/common/write.h"
#include "morvane/directory/lock.h"
#include "morvane/directory/watch_callback_list.h"
#include "morvane/error/directory_error.h"
#include "morvane/error/morvane_error.h"

namespace morvane {

// The write handle of a new file: an 8192-byte buffer over the directory's
// terminating writer. Bytes become durable when it is terminated
// (`std::move(*writer).terminate()`); dropped unterminated, the file keeps
// what reached it but is not durable.
using WritePtr = std::unique_ptr<BufferedWriter>;

// The name of the file the metadata watcher polls.
inline constexpr std::string_view META_FILEPATH = "meta.json";

class Directory {
 public:
  static constexpr size_t WRITE_BUFFER_SIZE = 8192;

  virtual ~Directory() = default;

  // A shared handle over the whole file. Failures: FileDoesNotExist, IoError.
  virtual Result<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const = 0;

  // A FileSlice over the whole file (by default the handle of
  // get_file_handle). Failures as get_file_handle.
  virtual Result<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const;

  // Removes the file. Views already open stay readable. Failures:
  // FileDoesNotExist, IoError.
  virtual Result<void, DeleteError> delete_file(const std::filesystem::path& path) const = 0;

  // Whether the file exists. Failure: IoError when the test itself fails.
  virtual Result<bool, OpenReadError> exists(const std::filesystem::path& path) const = 0;

  // Creates the file, which must not exist yet, and returns its buffered
  // writer. Failures: FileAlreadyExists (the file is left untouched), IoError.
  Result<WritePtr, OpenWriteError> open_write(const std::filesystem::path& path) const;

  // The unbuffered terminating writer behind open_write; implementations
  // (and wrappers such as ManagedDirectory) override this.
  virtual Result<std::unique_ptr<TerminatingWrite>, OpenWriteError> open_write_unbuffered(
      const std::filesystem::path& path) const = 0;

  // The whole content. Failures: FileDoesNotExist, IoError.
  virtual Result<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const = 0;

  // Replaces the content so that readers see either the old or the new bytes,
  // never a mix; durable when it returns.
  virtual IoResult atomic_write(const std::filesystem::path& path,
                                std::span<const uint8_t> bytes) const = 0;

  // Makes the list of directory entries durable.
  virtual IoResult sync_directory() const = 0;

  // Takes the advisory lock `lock`; held until the HeldLock is destroyed.
  // Failures: LockBusy (non-blocking lock held elsewhere), IoError.
  virtual Result<HeldLock, LockError> acquire_lock(const Lock& lock) const = 0;

  // Calls `callback` whenever "meta.json" changes, while the returned
  // subscription lives.
  virtual Result<WatchSubscription, MorvaneError> watch(WatchCallback callback) const = 0;

  // Another handle on the same directory.
  virtual std::unique_ptr<Directory> box_clone() const = 0;

  // "MmapDirectory(\"/path\")", "RamDirectory", "ManagedDirectory(...)".
  virtual std::string debug_string() const = 0;
};

}  // namespace morvane
