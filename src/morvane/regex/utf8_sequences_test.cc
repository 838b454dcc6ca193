// UTF-8 byte-range sequences: for a range of code points, every scalar
// value's encoding is matched by exactly one sequence, and the sequences
// match nothing else (their sizes add up to the number of scalar values).
#include "morvane/regex/utf8_sequences.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "morvane/common/utf8.h"

namespace morvane::regex {
namespace {

bool sequence_matches(const Utf8Sequence& seq, const uint8_t* bytes, size_t n) {
  if (seq.length != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] < seq.ranges[i].low || bytes[i] > seq.ranges[i].high) return false;
  }
  return true;
}

void check_exact_cover(CodePointRange range) {
  SCOPED_TRACE(std::to_string(range.first) + "-" + std::to_string(range.last));
  std::vector<Utf8Sequence> seqs;
  utf8_sequences(range, seqs);
  uint64_t covered = 0;
  for (const Utf8Sequence& seq : seqs) {
    uint64_t size = 1;
    for (size_t i = 0; i < seq.length; ++i) size *= seq.ranges[i].high - seq.ranges[i].low + 1u;
    covered += size;
  }
  uint64_t scalars = 0;
  for (uint32_t cp = range.first; cp <= range.last; ++cp) {
    if (cp >= SURROGATE_FIRST && cp <= SURROGATE_LAST) continue;
    ++scalars;
    std::array<uint8_t, 4> buf;
    const size_t n = encode_utf8(cp, buf);
    size_t matching = 0;
    for (const Utf8Sequence& seq : seqs) matching += sequence_matches(seq, buf.data(), n) ? 1 : 0;
    ASSERT_EQ(matching, 1u) << "code point " << cp;
  }
  EXPECT_EQ(covered, scalars);
}

TEST(Utf8SequencesTest, CoverEachRangeExactly) {
  // Boundaries of encoded lengths and of continuation bytes, the surrogates,
  // and the whole code space.
  const std::vector<CodePointRange> fixed = {
      {0, 0},           {0, 0x7F},         {0x7F, 0x80},       {0x7FF, 0x800},
      {0xFFFF, 0x10000}, {0xD7FF, 0xE000}, {0xD800, 0xDFFF},   {0xD000, 0xF000},
      {0x80, 0x10FFFF}, {0, 0x10FFFF},     {0x10FFFF, 0x10FFFF}, {0xE9, 0xE9},
      {0x1F600, 0x1F64F}, {0x3F, 0x1041},
  };
  for (const CodePointRange& r : fixed) check_exact_cover(r);
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> cp(0, MAX_SCALAR);
  for (int i = 0; i < 40; ++i) {
    uint32_t a = cp(rng);
    uint32_t b = std::min<uint32_t>(MAX_SCALAR, a + (rng() % 70000));
    check_exact_cover({a, b});
  }
}

TEST(Utf8SequencesTest, SurrogatesAloneGiveNoSequence) {
  std::vector<Utf8Sequence> seqs;
  utf8_sequences({0xD800, 0xDFFF}, seqs);
  EXPECT_TRUE(seqs.empty());
}

}  // namespace
}  // namespace morvane::regex
