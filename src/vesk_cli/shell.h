// `vesk shell`: an interactive session on one connection, with line editing
// and history through libedit's readline interface. `use NAME` selects a
// database; the database commands then work without NAME.
#pragma once

#include "vesk_cli/commands.h"

namespace vesk::cli {

// Reads commands until end of input or `quit`; returns 0, or 3 when the
// server cannot be reached at the start.
int run_shell(Session& session);

}  // namespace vesk::cli
