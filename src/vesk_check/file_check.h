// File-level checks of one segment component: the footer (magic number,
// length, JSON, version the library can read), the CRC of the whole payload
// against the footer, and the section table of composite files.
#pragma once

#include <optional>
#include <string>

#include "morvane/common/file_slice.h"
#include "morvane/directory/composite_file.h"
#include "morvane/directory/directory.h"
#include "vesk_check/problem.h"

namespace vesk_check {

// Opens `location.file` read-only, checks its footer and checksum, and
// returns its payload (the bytes before the footer). Nothing when the file
// cannot be opened or its footer cannot be read; a checksum mismatch or an
// unsupported version is reported but the payload is still returned, so
// that the structures inside are checked too.
std::optional<morvane::FileSlice> check_footed_file(const morvane::Directory& directory,
                                                    const Location& location,
                                                    ProblemList& problems);

// Parses the section table of a composite payload and checks that every
// section lies inside the data part and that sections follow each other
// without overlap. Nothing when the table cannot be read.
std::optional<morvane::CompositeFile> check_composite(const morvane::FileSlice& payload,
                                                      const Location& location,
                                                      ProblemList& problems);

}  // namespace vesk_check
