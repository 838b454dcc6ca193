#include "morvane/merger/index_merger.h"

namespace morvane::merger {

Result<IndexMerger, MorvaneError> IndexMerger::open(const Schema& schema,
                                                    std::vector<Segment> sources) {
  std::vector<std::shared_ptr<const SegmentReader>> readers;
  uint64_t live = 0;
  for (const Segment& segment : sources) {
    MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const SegmentReader> reader,
                             SegmentReader::open(segment));
    live += reader->num_docs();
    readers.push_back(std::move(reader));
  }
  return IndexMerger(schema, std::move(sources), std::move(readers), live);
}

Result<uint32_t, MorvaneError> IndexMerger::write(indexer::SegmentSerializer serializer) && {
  MORVANE_TRY(std::move(serializer).close());
  return static_cast<uint32_t>(live_doc_count_);
}

}  // namespace morvane::merger
