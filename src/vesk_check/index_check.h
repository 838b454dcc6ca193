// check_index: the offline check of a whole index directory.
//
// Reads meta.json and every file of every segment it names, read-only: the
// directory is opened through memory maps only, no lock is taken, no file
// is created, changed or deleted, and nothing is garbage collected. A
// missing or damaged file is a problem in the report, never a failure of
// the check itself.
#pragma once

#include <cstddef>
#include <filesystem>

#include "vesk_check/problem.h"

namespace vesk_check {

struct CheckOptions {
  // Segments checked at the same time; 0 for one per processor.
  size_t num_threads = 0;
};

CheckReport check_index(const std::filesystem::path& index_dir, const CheckOptions& options = {});

}  // namespace vesk_check
