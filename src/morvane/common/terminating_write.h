// TerminatingWrite: a Write that must be finished explicitly.
//
// Finishing is where a writer does its last work: a footer writer appends its
// trailer, a directory writer makes the file durable, a buffered writer
// flushes and finishes what it wraps. Callers finish a writer with
// `std::move(w).terminate()`. Implementations put their logic in
// terminate_ref(TerminationToken); only TerminatingWrite can create a token,
// so terminate_ref cannot be called from outside, but a wrapper that was
// handed a token forwards it to the writer it wraps. A writer is not written
// to after termination. Single owner, like every Write.
#pragma once

#include "morvane/common/write.h"

namespace morvane {

class TerminationToken {
 private:
  friend class TerminatingWrite;
  TerminationToken() = default;
};

class TerminatingWrite : public Write {
 public:
  // Finishes the writer; the writer is spent afterwards whatever the outcome.
  IoResult terminate() && { return terminate_ref(TerminationToken()); }

  // The finishing logic; reachable only through terminate() or from a wrapper
  // forwarding its own token.
  virtual IoResult terminate_ref(TerminationToken token) = 0;
};

}  // namespace morvane
