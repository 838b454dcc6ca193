// Failed syncs. When fsync or fdatasync fails, the kernel may already have
// dropped the pages it could not write, and it reports the loss only once:
// a later sync that succeeds proves nothing about the bytes written before.
// Such failures are told apart from other I/O errors so that the index
// writer stops for good instead of trying again.
#pragma once

#include "morvane/common/io_error.h"

namespace morvane {

// The error of a sync that failed with `errno_value`: the OS text and code,
// then " while syncing to disk" ("Input/output error (os error 5) while
// syncing to disk").
IoError failed_sync_error(int errno_value);

// Whether `error` came from failed_sync_error.
bool is_failed_sync(const IoError& error);

}  // namespace morvane
