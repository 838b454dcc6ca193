/*
 * Validates one footed file and the section table of a composite payload, adding each fault found
 * to a ProblemList under the given Location. check_footed_file opens the file, splits off the
 * footer, and hashes the payload in chunks against the footer's CRC. Its returned payload is what
 * check_composite takes. A failure returns nothing only when the checks that follow would have no
 * bytes to look at.
 */
#include "vesk_check/file_check.h"

#include <fmt/format.h>

#include <algorithm>

#include "morvane/directory/crc32_hasher.h"
#include "morvane/directory/footer.h"
#include "vesk_check/describe.h"

namespace vesk_check {

using morvane::FileSlice;

namespace {

// Payloads are hashed in pieces so that a file is read through its map
// without holding more than one piece's worth of pages.
constexpr size_t CRC_CHUNK = size_t{8} << 20;

}  // namespace

std::optional<FileSlice> check_footed_file(const morvane::Directory& directory,
                                           const Location& location, ProblemList& problems) {
  auto file = directory.open_read(location.file);
  if (!file) {
    add_problem(problems, location, "cannot open: " + describe(std::move(file).error()));
    return std::nullopt;
  }
  auto extracted = morvane::Footer::extract_footer(*file);
  if (!extracted) {
    add_problem(problems, location, "bad footer: " + describe(std::move(extracted).error()));
    return std::nullopt;
  }
  auto [footer, payload] = std::move(extracted).value();
  // A version the library cannot read is only recorded; the CRC is still checked.
  if (auto compatible = footer.check_compatibility(); !compatible) {
    add_problem(problems, location, "unsupported version: " + compatible.error().to_string());
  }
  morvane::Crc32Hasher hasher;
  // For example, a 20 MiB payload is hashed as [0,8M), [8M,16M) and [16M,20M). An empty payload
  // runs no round and compares the hash of no bytes.
  for (size_t start = 0; start < payload.len(); start += CRC_CHUNK) {
    const size_t end = std::min(payload.len(), start + CRC_CHUNK);
    auto bytes = payload.read_bytes_slice({start, end});
    if (!bytes) {
      add_problem(problems, location, "cannot read: " + describe(std::move(bytes).error()));
      return std::nullopt;
    }
    hasher.update(bytes->as_slice());
  }
  if (hasher.finalize() != footer.crc) {
    add_problem(problems, location,
                fmt::format("checksum mismatch: the footer records crc {} but the payload hashes "
                            "to {}",
                            footer.crc, hasher.finalize()));
  }
  return std::move(payload);
}

std::optional<morvane::CompositeFile> check_composite(const FileSlice& payload,
                                                      const Location& location,
                                                      ProblemList& problems) {
  auto composite = morvane::CompositeFile::open(payload);
  if (!composite) {
    add_problem(problems, location, "bad section table: " + describe(std::move(composite).error()));
    return std::nullopt;
  }
  // Sections must come in ascending order. With 0..10 then 5..20, the second is reported because 5
  // < 10.
  uint64_t previous_end = 0;
  for (const auto& [addr, range] : composite->sections()) {
    if (range.start > range.end || range.end > payload.len()) {
      add_problem(problems, location,
                  fmt::format("section of field {} index {} has range {}..{} outside the file",
                              addr.field, addr.idx, range.start, range.end));
    } else if (range.start < previous_end) {
      add_problem(problems, location,
                  fmt::format("section of field {} index {} starts at {}, before the end {} of "
                              "the previous section",
                              addr.field, addr.idx, range.start, previous_end));
    }
    // Taking the max keeps one short section from lowering the bound for later ones. An
    // out-of-file section still raises it.
    previous_end = std::max<uint64_t>(previous_end, range.end);
  }
  return std::move(composite).value();
}

}  // namespace vesk_check
