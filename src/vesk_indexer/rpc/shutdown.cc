/*
 * Defines the process-wide shutdown flag, which starts out false.
 */
#include "vesk_indexer/rpc/shutdown.h"

namespace vesk {

std::atomic<bool> SHUTDOWN_REQUESTED{false};

}  // namespace vesk
