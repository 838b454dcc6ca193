// Preparing, replacing and removing the listening socket's file.
#pragma once

#include <string>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"

namespace vesk {

// Creates the socket's parent directories, then removes a stale socket left
// at `path`. Anything at `path` that is not a socket (a regular file, a
// directory, a symbolic link) is left untouched and start-up is refused: a
// mistyped --socket must never delete a user's file. Errors carry a message
// naming the path.
morvane::Result<void, std::string> prepare_socket_path(const std::string& path);

// Removes the socket file at `path` if one is still there; ignores errors
// and never removes anything that is not a socket.
void remove_socket_file(const std::string& path);

}  // namespace vesk
