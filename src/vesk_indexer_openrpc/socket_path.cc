/*
 * Creates private parent directories recursively, clears a stale socket before bind, records the
 * bound socket's device and inode, and unlinks at shutdown only while that identity still matches.
 * The server calls prepare_socket_path before bind, socket_file_id right after it and
 * remove_socket_file at shutdown; the stored identity ties the last two together.
 */
#include "vesk_indexer_openrpc/socket_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "morvane/common/debug_text.h"

namespace vesk {
namespace {

// Only called for non-sockets, so the last return covers every type not listed above.
const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a socket";
}

}  // namespace

std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  // An empty path or an existing directory needs nothing; an is_directory failure only sends the
  // path on to mkdir.
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return {};
  std::filesystem::path parent = dir.parent_path();
  // parent_path of a root such as "/" is the root itself, which ends the recursion; a relative "a"
  // has an empty parent, which the empty check ends.
  if (parent != dir) {
    if (std::error_code parent_ec = create_private_directories(parent)) return parent_ec;
  }
  // mkdir's mode is reduced by the umask, so 0700 is the most a new level gets.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int err = errno;
    // Another process may have made it meanwhile.
    if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return {};
    return std::error_code(err, std::generic_category());
  }
  return {};
}

morvane::Result<void, std::string> prepare_socket_path(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    if (std::error_code ec = create_private_directories(parent)) {
      return morvane::Err(fmt::format("failed to create socket directory {}: {} (os error {})",
                                      morvane::debug_quote(parent.string()), ec.message(), ec.value()));
    }
  }

  struct stat st {};
  // lstat, not stat, so a symbolic link is seen as a link and refused rather than followed.
  if (::lstat(path.c_str(), &st) != 0) {
    // Nothing at the path: nothing to remove.
    if (errno == ENOENT) return morvane::Ok();
    return morvane::Err(fmt::format("failed to inspect socket path {}: {}", morvane::debug_quote(path),
                                    morvane::IoError::from_errno(errno).to_string()));
  }
  if (!S_ISSOCK(st.st_mode)) {
    return morvane::Err(fmt::format("refusing to replace {}: it is {}, not a socket",
                                    morvane::debug_quote(path), kind_of(st.st_mode)));
  }
  if (::unlink(path.c_str()) != 0) {
    return morvane::Err(fmt::format("failed to remove stale socket {}: {}", morvane::debug_quote(path),
                                    morvane::IoError::from_errno(errno).to_string()));
  }
  return morvane::Ok();
}

morvane::Result<SocketFileId, std::string> socket_file_id(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return morvane::Err(fmt::format("failed to inspect socket {}: {}", morvane::debug_quote(path),
                                    morvane::IoError::from_errno(errno).to_string()));
  }
  return SocketFileId{st.st_dev, st.st_ino};
}

void remove_socket_file(const std::string& path, const SocketFileId& owned) {
  // Another server could still replace the file between lstat and unlink;
  // no system call removes a name only if it names a given inode.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  if (st.st_dev != owned.dev || st.st_ino != owned.ino) return;
  ::unlink(path.c_str());
}

}  // namespace vesk
