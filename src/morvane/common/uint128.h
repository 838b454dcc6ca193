// The unsigned 128-bit integer of the engine (VIntU128, 128-bit column values).
//
// GCC's built-in type; `__extension__` keeps -Wpedantic quiet about it.
#pragma once

namespace morvane {

__extension__ typedef unsigned __int128 u128;

}  // namespace morvane
