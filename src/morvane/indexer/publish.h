// Writing and publishing whole segments without an index writer: what tests
// and benchmarks use to build an index until the threaded IndexWriter (with
// its opstamps, delete queue and segment updater) takes over. The index
// writer's commit replaces publish_segments; write_segment is what one of
// its indexing workers does with one batch of documents.
//
// Not synchronized: the caller must be the only one writing to the index
// (no IndexWriter may be open on it).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/index/index.h"
#include "morvane/index/segment_meta.h"
#include "morvane/indexer/operation.h"

namespace morvane::indexer {

// A generous per-writer budget for tests: one segment holds everything.
inline constexpr uint64_t TEST_MEMORY_BUDGET = 200'000'000;

// Writes `operations` (doc ids in this order) into one new segment of
// `index` through a SegmentWriter and returns its meta (registered in the
// index's inventory, max_doc set). The segment is not yet part of any commit.
// Failures: those of SegmentWriter::for_segment, add_document and finalize.
Result<SegmentMeta, MorvaneError> write_segment(const Index& index,
                                                std::span<const AddOperation> operations,
                                                uint64_t memory_budget = TEST_MEMORY_BUDGET);

// Commits `segments` as the whole segment list of `index`, with `opstamp`:
// the current "meta.json" is read, its segment list and opstamp replaced,
// and it is written back atomically (after syncing the directory, so the
// segment files are durable first). Failures: reading or writing the
// metadata.
Result<void, MorvaneError> publish_segments(const Index& index, std::vector<SegmentMeta> segments,
                                            Opstamp opstamp);

}  // namespace morvane::indexer
