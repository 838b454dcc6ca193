// TermInfoStore: random access to the TermInfos of one field by term
// ordinal, read in place from the term info store bytes (layout in
// term_info_store_writer.h).
//
// Opening checks the header against the block-meta table; each get() checks
// the block's widths, its data offsets and every bit it reads, so damaged
// bytes give an InvalidData error instead of reading out of bounds, and
// never a range whose end precedes its start. Cheap to copy (it co-owns the
// bytes); immutable, so one store may be read from any thread.
#pragma once

#include <cstdint>

#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/termdict/term_info.h"

namespace morvane::termdict {

class TermInfoStore {
 public:
  // A store without terms.
  TermInfoStore() = default;

  // Failures: UnexpectedEof "failed to fill whole buffer" when the 16-byte
  // header is cut; InvalidData "Failed to deserialize terminfoblockmeta" when
  // the block-meta table is not exactly one 39-byte record per 256 terms or
  // runs past the end.
  static Result<TermInfoStore, IoError> open(OwnedBytes bytes);

  uint64_t num_terms() const { return num_terms_; }

  // The TermInfo of `ord`. Failures: InvalidData when ord >= num_terms() or
  // the block holding it is damaged.
  Result<TermInfo, IoError> get(TermOrdinal ord) const;

 private:
  OwnedBytes meta_;
  OwnedBytes data_;
  uint64_t num_terms_ = 0;
};

}  // namespace morvane::termdict
