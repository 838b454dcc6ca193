// check_segment: every file and structure of one segment named by meta.json.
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

SegmentCheckResult check_segment(const morvane::Directory& directory,
                                 const morvane::SegmentMeta& meta, const morvane::Schema& schema);

}  // namespace vesk_check
