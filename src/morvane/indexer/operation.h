// AddOperation: one document to add, with the opstamp the index writer gave
// it. Plain value, moved from the writer's queue into a segment writer.
#pragma once

#include "morvane/index/segment_meta.h"
#include "morvane/schema/document/compact_doc.h"

namespace morvane::indexer {

struct AddOperation {
  Opstamp opstamp = 0;
  CompactDoc document;
};

}  // namespace morvane::indexer
