// The command line of vesk_indexer_openrpc.
//
//   -d, --dir DIR        Base directory for all indexes   [~/vesk/var/index]
//   -s, --socket SOCKET  Unix socket path for JSON-RPC interface
//                        [~/vesk/var/sockets/vesk_indexer_openrpc.sock]
//   -h, --help / -V, --version
//
// Both values, defaults included, go through tilde expansion.
//
// One option is left out of the help on purpose, a hook for the end-to-end
// tests: --max-line-bytes N lowers the request-line limit (1 to 268435456,
// default 268435456 = 256 MiB) so that a test can cross it without sending
// hundreds of megabytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "morvane/common/result.h"

namespace vesk {

inline constexpr const char* DEFAULT_DIR = "~/vesk/var/index";
inline constexpr const char* DEFAULT_SOCKET = "~/vesk/var/sockets/vesk_indexer_openrpc.sock";
// Longest request line a connection accepts, line feed not counted: 256 MiB.
inline constexpr std::size_t DEFAULT_MAX_LINE_BYTES = 268435456;

struct Args {
  std::string dir;
  std::string socket;
  std::size_t max_line_bytes = DEFAULT_MAX_LINE_BYTES;
};

// "~/x" becomes $HOME + "/x"; every other value (a lone "~", "~user/x") is
// kept. Fails with "HOME environment variable not set" when the value needs
// HOME and it is unset or not UTF-8, and with an invalid-UTF-8 message for a
// value that is not UTF-8.
morvane::Result<std::string, std::string> expand_tilde(std::string_view value,
                                                       const char* home);

// The process exit status when parsing ends the program: 0 after help or
// version, 2 for a rejected command line. Messages are already printed.
struct ExitWith {
  int status;
};

std::variant<Args, ExitWith> parse_args(int argc, const char* const* argv);

}  // namespace vesk
