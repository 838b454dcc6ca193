// Fuzz target: a segment file's footer and composite table. The input is a
// whole file as it lies on disk: the footer is split off, checked for
// compatibility and written back; the payload (and the whole input, for
// files read without a footer) is opened as a composite file and every
// section is read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/directory/composite_file.h"
#include "morvane/directory/footer.h"

namespace {

using morvane::CompositeFile;
using morvane::FileSlice;

void read_composite(const FileSlice& file) {
  auto composite = CompositeFile::open(file);
  if (!composite) return;
  size_t covered = 0;
  for (const auto& [addr, range] : composite->sections()) {
    FUZZ_CHECK(range.start <= range.end && range.end <= file.len());
    auto section = composite->open_section(addr.field, addr.idx);
    FUZZ_CHECK(section.has_value());
    FUZZ_CHECK(section->len() == range.end - range.start);
    auto bytes = section->read_bytes();
    FUZZ_CHECK(bytes.has_value());
    covered += bytes->len();
  }
  FUZZ_CHECK(composite->num_sections() == composite->sections().size());
  (void)covered;
  (void)composite->open_read(0);
  (void)composite->open_section(0xFFFFFFFF, ~uint64_t{0});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FileSlice file(morvane::OwnedBytes::from_vector(std::vector<uint8_t>(data, data + size)));
  auto extracted = morvane::Footer::extract_footer(file);
  if (extracted) {
    const auto& [footer, payload] = *extracted;
    FUZZ_CHECK(payload.len() <= file.len());
    (void)footer.check_compatibility();
    // The footer written back parses to the same footer.
    const std::string json = footer.to_json();
    auto reparsed = morvane::Footer::from_json(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
    FUZZ_CHECK(reparsed.has_value() && *reparsed == footer);
    read_composite(payload);
  }
  read_composite(file);
  return 0;
}
