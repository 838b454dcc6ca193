// DocSet: a cursor over increasing document ids of one segment.
//
// A new cursor already stands on its first document (END_DOC when it has
// none); after the last document it stays on END_DOC. Single owner; not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "morvane/common/read_only_bit_set.h"
#include "morvane/error/morvane_error.h"
#include "morvane/common/doc_id.h"

namespace morvane::query {

// Number of doc ids handed over per block by fill_buffer and the
// no-score collection loops.
inline constexpr size_t COLLECT_BLOCK_BUFFER_LEN = 64;

class DocSet {
 public:
  virtual ~DocSet() = default;

  // Moves to the next document and returns it (END_DOC at the end).
  virtual DocId advance() = 0;

  // Moves to the first document >= target and returns it. Requires: target
  // is not below doc(). The default advances one document at a time.
  virtual DocId seek(DocId target) {
    DocId doc = this->doc();
    while (doc < target) doc = advance();
    return doc;
  }

  // Writes the documents from the current one on into `buffer` until it is
  // full or the cursor is exhausted; returns how many were written. The
  // cursor ends just after the last written document.
  virtual size_t fill_buffer(std::span<DocId, COLLECT_BLOCK_BUFFER_LEN> buffer) {
    size_t n = 0;
    for (DocId doc = this->doc(); doc != END_DOC && n < buffer.size(); doc = advance()) {
      buffer[n++] = doc;
    }
    return n;
  }

  // The current document.
  virtual DocId doc() const = 0;

  // An estimate of the number of documents (a term's document frequency).
  virtual uint32_t size_hint() const = 0;

  // Consumes the cursor, counting the documents whose bit is set in `alive`.
  virtual uint32_t count(const ReadOnlyBitSet& alive) {
    uint32_t n = 0;
    for (DocId doc = this->doc(); doc != END_DOC; doc = advance()) {
      if (alive.contains(doc)) ++n;
    }
    return n;
  }

  // The damage met while reading (a cursor over damaged postings ends
  // early on END_DOC); nothing for a healthy cursor. Collectors check it
  // once the cursor is exhausted, so that damage fails the search instead
  // of silently shortening the result.
  virtual std::optional<MorvaneError> error() const { return std::nullopt; }

  // Consumes the cursor, counting every document.
  virtual uint32_t count_including_deleted() {
    uint32_t n = 0;
    for (DocId doc = this->doc(); doc != END_DOC; doc = advance()) ++n;
    return n;
  }
};

// The first damage error among `docs` (pointers or owning pointers).
template <class Range>
std::optional<MorvaneError> first_error(const Range& docs) {
  for (const auto& d : docs) {
    if (auto e = d->error()) return e;
  }
  return std::nullopt;
}

}  // namespace morvane::query
