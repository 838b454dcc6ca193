// TermInfo: what the term dictionary stores for each term of a field (its
// document frequency and where its postings and positions are), and
// TermOrdinal, a term's rank in its dictionary.
//
// Plain value types.
#pragma once

#include <cstdint>
#include <string>

#include "morvane/common/byte_range.h"
#include "morvane/common/term_ordinal.h"

namespace morvane::termdict {

struct TermInfo {
  // Number of documents containing the term.
  uint32_t doc_freq = 0;
  // Byte range of the term's postings in the field's postings section (after
  // its 8-byte header).
  ByteRange postings_range;
  // Byte range of the term's positions in the field's positions section;
  // empty when positions are not recorded.
  ByteRange positions_range;

  std::string debug_string() const {
    return "TermInfo { doc_freq: " + std::to_string(doc_freq) +
           ", postings_range: " + postings_range.debug_string() +
           ", positions_range: " + positions_range.debug_string() + " }";
  }

  friend bool operator==(const TermInfo&, const TermInfo&) = default;
};

}  // namespace morvane::termdict
