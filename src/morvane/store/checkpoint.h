// Checkpoint: a run of documents [doc_range.start, doc_range.end) together
// with the bytes [byte_range.start, byte_range.end) that hold them. In layer 0
// of the skip index a checkpoint describes one compressed block of the data
// section; in coarser layers it describes one serialized checkpoint block of
// the layer below. Plain value type.
#pragma once

#include <cstdint>
#include <string>

#include "morvane/common/byte_range.h"
#include "morvane/common/doc_id.h"

namespace morvane::store {

struct DocRange {
  DocId start = 0;
  DocId end = 0;

  bool contains(DocId doc) const { return start <= doc && doc < end; }
  friend bool operator==(const DocRange&, const DocRange&) = default;
};

struct Checkpoint {
  DocRange doc_range;
  ByteRange byte_range;

  // True when this checkpoint starts exactly where `prev` ends, in both
  // document ids and bytes.
  bool follows(const Checkpoint& prev) const {
    return doc_range.start == prev.doc_range.end && byte_range.start == prev.byte_range.end;
  }

  // "(doc=[0..3), bytes=[0..120))", for test failures and logs.
  std::string debug_string() const {
    return "(doc=[" + std::to_string(doc_range.start) + ".." + std::to_string(doc_range.end) +
           "), bytes=[" + std::to_string(byte_range.start) + ".." +
           std::to_string(byte_range.end) + "))";
  }

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

}  // namespace morvane::store
