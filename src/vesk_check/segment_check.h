// check_segment: every file and structure of one segment named by meta.json,
// in independent parts that may run on different threads.
#pragma once

#include <cstddef>

#include "morvane/directory/directory.h"
#include "morvane/index/segment_meta.h"
#include "morvane/schema/schema.h"
#include "vesk_check/problem.h"

namespace vesk_check {

struct SegmentCheckResult {
  size_t files = 0;  // component files looked at (found or not)
  ProblemList problems;
};

// The parts of a segment's check, each reading its own files; the values
// number them in ALL_SEGMENT_PARTS order.
enum class SegmentPart {
  InvertedIndex,  // .term, .idx, .pos and .fieldnorm, cross-checked
  Store,          // .store
  FastFields,     // .fast
  Deletes,        // .del, when meta.json records deletes
};

inline constexpr SegmentPart ALL_SEGMENT_PARTS[] = {SegmentPart::InvertedIndex, SegmentPart::Store,
                                                    SegmentPart::FastFields, SegmentPart::Deletes};

SegmentCheckResult check_segment_part(const morvane::Directory& directory,
                                      const morvane::SegmentMeta& meta,
                                      const morvane::Schema& schema, SegmentPart part);

// Every part, in ALL_SEGMENT_PARTS order.
SegmentCheckResult check_segment(const morvane::Directory& directory,
                                 const morvane::SegmentMeta& meta, const morvane::Schema& schema);

}  // namespace vesk_check
