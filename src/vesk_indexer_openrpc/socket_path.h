// Preparing, replacing and removing the listening socket's file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"

namespace vesk {

// Creates `dir` and its missing parents with mode 0700, so that only the
// server's user can reach the databases and the socket below them. Existing
// directories keep their mode.
std::error_code create_private_directories(const std::filesystem::path& dir);

// Creates the socket's parent directories, then removes a stale socket left
// at `path`. Anything at `path` that is not a socket (a regular file, a
// directory, a symbolic link) is left untouched and start-up is refused: a
// mistyped --socket must never delete a user's file. Errors carry a message
// naming the path.
morvane::Result<void, std::string> prepare_socket_path(const std::string& path);

// Which file a path names: device and inode, as recorded right after bind.
struct SocketFileId {
  dev_t dev;
  ino_t ino;
};

// The identity of the socket file at `path`; read right after bind, so that
// shutdown can tell this process's socket from a later server's.
morvane::Result<SocketFileId, std::string> socket_file_id(const std::string& path);

// Removes the socket file at `path` only while it is still the file `owned`
// names: a server started later on the same path has replaced it with its
// own socket, which must outlive this process. Ignores errors.
void remove_socket_file(const std::string& path, const SocketFileId& owned);

}  // namespace vesk
