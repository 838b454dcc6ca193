/*
 * Replaces a file's content through a newly created temporary file in the same directory, and
 * removes such temporary files when they are left behind. atomic_replace draws random names until
 * an exclusive create succeeds, then lets fill_temp_file write, fdatasync and close the file. It
 * then asks FileSystemCalls to sync the directory, rename over the target and sync again,
 * unlinking the temporary file on any failure before the rename completes.
 * is_atomic_replace_temp_name shares the prefix, length and alphabet constants with
 * random_temp_name, so the clean-up matches exactly the names the generator can produce.
 */
#include "morvane/directory/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <string_view>

#include "morvane/common/kill_point.h"
#include "morvane/directory/sync_error.h"

namespace morvane {
namespace {

constexpr size_t MAX_TEMP_NAME_ATTEMPTS = 65536;
constexpr std::string_view TEMP_NAME_PREFIX = ".tmp";
constexpr size_t TEMP_NAME_RANDOM_CHARS = 6;
constexpr std::string_view TEMP_NAME_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_temp_name() {
  // Each thread has its own generator, seeded once from random_device, so concurrent callers never
  // share its state.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, TEMP_NAME_ALPHABET.size() - 1);
  std::string name(TEMP_NAME_PREFIX);
  for (size_t i = 0; i < TEMP_NAME_RANDOM_CHARS; ++i) name.push_back(TEMP_NAME_ALPHABET[pick(rng)]);
  return name;
}

IoResult write_all_fd(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write is retried, and a short write advances past the bytes that were
      // accepted.
      if (errno == EINTR) continue;
      return Err(IoError::from_errno(errno));
    }
    if (n == 0) return Err(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return Ok();
}

// Writes `bytes` to the temporary file `fd`, makes them durable and closes
// `fd` whatever happens.
IoResult fill_temp_file(int fd, std::span<const uint8_t> bytes) {
  IoResult filled = write_all_fd(fd, bytes);
  if (filled) {
    int rc;
    do {
      rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) filled = Err(failed_sync_error(errno));
  }
  // The fd is closed on every path. A write or sync error takes precedence over a close error, and
  // a close interrupted by a signal is not reported.
  const int close_rc = ::close(fd);
  if (!filled) return filled;
  if (close_rc != 0 && errno != EINTR) return Err(IoError::from_errno(errno));
  return Ok();
}

}  // namespace

IoResult FileSystemCalls::sync_directory(const std::filesystem::path& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(IoError::from_errno(errno));
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  const int sync_errno = rc != 0 ? errno : 0;
  ::close(fd);
  if (sync_errno != 0) return Err(failed_sync_error(sync_errno));
  kill_point("after_directory_sync");
  return Ok();
}

IoResult FileSystemCalls::rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Err(IoError::from_errno(errno));
  kill_point("after_rename");
  return Ok();
}

FileSystemCalls& FileSystemCalls::system() {
  static FileSystemCalls calls;
  return calls;
}

IoResult atomic_replace(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                        FileSystemCalls& calls) {
  const std::filesystem::path parent = target.parent_path();
  std::filesystem::path temp;
  int fd = -1;
  // The loop stops at the first name created. O_EXCL makes an existing name fail with EEXIST,
  // which draws a new name; any other open error returns at once, with no file to clean up.
  for (size_t attempt = 0; attempt < MAX_TEMP_NAME_ATTEMPTS && fd < 0; ++attempt) {
    temp = parent / random_temp_name();
    do {
      fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return Err(IoError::from_errno(errno));
  }
  if (fd < 0) return Err(IoError(IoErrorKind::AlreadyExists, "too many temporary files exist"));

  IoResult replaced = fill_temp_file(fd, bytes);
  if (replaced) kill_point("after_temp_file_sync");
  // The chain stops at the first failing step, and each later step runs only if every step before
  // it succeeded.
  if (replaced) replaced = calls.sync_directory(parent);
  if (replaced) replaced = calls.rename(temp, target);
  // Before a successful rename the temporary file still exists under its own name, so it is
  // unlinked. The unlink result is ignored so that the original error is returned.
  if (!replaced) {
    ::unlink(temp.c_str());
    return replaced;
  }
  // After the rename the temporary name is gone. A failure of this last sync is returned even
  // though the target already holds the new bytes.
  return calls.sync_directory(parent);
}

bool is_atomic_replace_temp_name(std::string_view name) {
  // Example: ".tmpAbC123" has 10 characters, the prefix and only alphabet characters, so it
  // matches. ".tmpAb-123" fails on the '-', and ".TMPAbC123" fails the case-sensitive prefix.
  if (name.size() != TEMP_NAME_PREFIX.size() + TEMP_NAME_RANDOM_CHARS ||
      !name.starts_with(TEMP_NAME_PREFIX)) {
    return false;
  }
  return name.substr(TEMP_NAME_PREFIX.size()).find_first_not_of(TEMP_NAME_ALPHABET) ==
         std::string_view::npos;
}

Result<size_t, IoError> remove_atomic_replace_leftovers(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return Err(IoError::from_errno(ec.value()));
  size_t removed = 0;
  // increment reports errors through ec. An error is caught at the top of the next pass or, if the
  // iterator reached the end, after the loop.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return Err(IoError::from_errno(ec.value()));
    const std::filesystem::path& path = it->path();
    if (!is_atomic_replace_temp_name(path.filename().native())) continue;
    std::error_code type_ec;
    // symlink_status: a link of that name is left alone, whatever it names.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, type_ec))) continue;
    if (::unlink(path.c_str()) != 0) {
      // An entry that vanished after it was listed is skipped and not counted.
      if (errno == ENOENT) continue;
      return Err(IoError::from_errno(errno));
    }
    ++removed;
  }
  if (ec) return Err(IoError::from_errno(ec.value()));
  return removed;
}

}  // namespace morvane
