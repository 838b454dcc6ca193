// Fuzz target: postings, skip data and positions. The input holds a field's
// record option, the TermInfos of its terms, its postings section (after the
// u64 token count) and its positions section; every term is walked like a
// query walks it: advance, seek, shallow seek, term frequencies, block maxima
// and positions, with a bound on the steps.
//
// Input: byte record option, byte requested option, part TermInfos (20
// bytes each: u32 doc_freq, u32 postings start, u32 postings end, u32
// positions start, u32 positions end, little-endian), part postings, rest
// positions.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "morvane/common/doc_id.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/postings/block_segment_postings.h"
#include "morvane/postings/position_reader.h"
#include "morvane/postings/segment_postings.h"
#include "morvane/schema/index_record_option.h"
#include "morvane/termdict/term_info.h"

namespace {

using morvane::DocId;
using morvane::END_DOC;
using morvane::IndexRecordOption;
using morvane::OwnedBytes;
using morvane::termdict::TermInfo;

constexpr size_t TERM_INFO_LEN = 20;
constexpr size_t MAX_TERMS = 64;
// Steps beyond the document frequency a cursor may take before it must end.
constexpr uint64_t STEP_SLACK = 256;
// Documents a cursor visits at most; doc_freq comes from the input and may
// be huge.
constexpr uint64_t MAX_STEPS = 1 << 16;

IndexRecordOption option_of(uint8_t byte) { return static_cast<IndexRecordOption>(byte % 3); }

uint32_t load_u32(std::span<const uint8_t> bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

void walk(const TermInfo& info, const OwnedBytes& postings, const OwnedBytes& positions,
          IndexRecordOption record_option, IndexRecordOption requested, uint32_t seed) {
  auto cursor =
      morvane::postings::SegmentPostings::open(info, postings, positions, record_option, requested);
  if (!cursor) return;
  std::vector<uint32_t> out;
  // Damaged deltas may repeat or wrap document ids without an error (a
  // wrong answer, not a fault); what must hold is that the cursor ends.
  uint64_t steps = 0;
  while (cursor->doc() != END_DOC && steps < MAX_STEPS) {
    const DocId doc = cursor->doc();
    (void)cursor->term_freq();
    (void)cursor->block_cursor().skip_reader().block_max_term_freq();
    if (cursor->positions(out)) FUZZ_CHECK(out.size() <= (1u << 20));
    seed = seed * 1103515245u + 12345u;
    switch ((seed >> 16) % 5) {
      case 0:
        cursor->seek(doc + 1 + (seed >> 8) % 300);
        break;
      case 1:
        cursor->shallow_seek(doc + (seed >> 8) % 1000);
        cursor->seek(doc + 1);
        break;
      default:
        cursor->advance();
    }
    ++steps;
    FUZZ_CHECK(steps <= uint64_t{info.doc_freq} + STEP_SLACK);
  }

  // The block cursor alone, as the block-max scorers use it.
  if (info.postings_range.start <= info.postings_range.end &&
      info.postings_range.end <= postings.len()) {
    auto blocks = morvane::postings::BlockSegmentPostings::open(
        info.doc_freq, postings.slice(info.postings_range), record_option, requested);
    if (!blocks) return;
    uint64_t num_blocks = 0;
    while (blocks->block_len() > 0 && num_blocks < MAX_STEPS) {
      FUZZ_CHECK(blocks->block_len() <= 128);
      blocks->advance();
      ++num_blocks;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const IndexRecordOption record_option = option_of(input.byte());
  const IndexRecordOption requested = option_of(input.byte());
  const std::span<const uint8_t> infos_bytes = input.part();
  const std::span<const uint8_t> postings_bytes = input.part();
  const std::span<const uint8_t> positions_bytes = input.rest();
  const OwnedBytes postings = OwnedBytes::from_vector({postings_bytes.begin(), postings_bytes.end()});
  const OwnedBytes positions =
      OwnedBytes::from_vector({positions_bytes.begin(), positions_bytes.end()});

  for (size_t at = 0, n = 0; at + TERM_INFO_LEN <= infos_bytes.size() && n < MAX_TERMS;
       at += TERM_INFO_LEN, ++n) {
    TermInfo info;
    info.doc_freq = load_u32(infos_bytes, at);
    info.postings_range = {load_u32(infos_bytes, at + 4), load_u32(infos_bytes, at + 8)};
    info.positions_range = {load_u32(infos_bytes, at + 12), load_u32(infos_bytes, at + 16)};
    walk(info, postings, positions, record_option, requested, static_cast<uint32_t>(at));
  }

  // The positions section alone, read at offsets taken from the input.
  auto position_reader = morvane::postings::PositionReader::open(positions);
  if (position_reader) {
    std::vector<uint32_t> out(std::min<size_t>(1 + positions_bytes.size() % 300, 300));
    for (uint64_t offset : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{5}, uint64_t{1000}}) {
      (void)position_reader->read(offset, out);
    }
  }
  return 0;
}
