// The "demo" database: a small sample index every start makes sure exists,
// so that a new installation can be searched at once.
#pragma once

#include "vesk_indexer/index_manager/index_manager.h"

namespace vesk {

inline constexpr const char* DEMO_DATABASE_NAME = "demo";

// Creates "demo" with its three text fields and five sample documents unless
// the listing already shows it. Blocks (file system and engine work). Never
// fails: every problem is logged as a warning and ends the step, leaving
// whatever was made in place. The database stays open in `manager`.
void ensure_demo_database(IndexManager& manager);

}  // namespace vesk
