// Installs the process logger from the environment.
//
// NO_COLOR (non-empty) turns ANSI colours off. VESK_LOG holds filter
// directives ("morvane::indexer=debug,vesk_indexer=trace"); an `info`
// directive is always added on top, so a bare level in VESK_LOG cannot change
// the default level while per-target directives still apply.
#pragma once

namespace vesk {

inline constexpr const char* LOG_FILTER_ENV = "VESK_LOG";
inline constexpr const char* LOG_TARGET = "vesk_indexer_openrpc";

void install_logging();

}  // namespace vesk
