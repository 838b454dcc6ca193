// Helpers shared by the term dictionary tests: seeded term sets with
// contiguous TermInfos, building dictionary bytes, and exact-size views so
// that AddressSanitizer reports reads past the end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/write.h"
#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/term_dictionary_builder.h"
#include "morvane/termdict/term_info.h"
#include "morvane/test_util/bytes.h"

namespace morvane::termdict::testing {

using test_util::Bytes;
using test_util::exact_bytes;
using test_util::span_of;
using test_util::string_of;
using Terms = std::map<std::string, TermInfo>;

// TermInfos for `keys` (sorted): postings and positions back to back, with
// lengths and doc_freqs of varying magnitude (often 0, sometimes large).
inline Terms with_term_infos(const std::vector<std::string>& keys, std::mt19937_64& rng) {
  // Each draw picks a bit width from 0 to 24. Width 0 gives 0, one draw in 25; any other width
  // keeps the top `bits` bits of a 64-bit value, so width 24 yields at most 16777215. The zero
  // branch also avoids shifting by 64.
  std::uniform_int_distribution<int> magnitude(0, 24);
  const auto draw = [&]() -> uint64_t {
    const int bits = magnitude(rng);
    return bits == 0 ? 0 : rng() >> (64 - bits);
  };
  Terms terms;
  // Offsets start below 1000 rather than at 0, so the first ranges need not begin at zero.
  uint64_t postings = rng() % 1000;
  uint64_t positions = rng() % 1000;
  for (const std::string& key : keys) {
    TermInfo info;
    info.doc_freq = static_cast<uint32_t>(draw());
    const uint64_t postings_len = draw();
    // About a third of terms get an empty positions range, on top of the zeros that draw() itself
    // yields.
    const uint64_t positions_len = draw() % 3 == 0 ? 0 : draw();
    // Half-open ranges laid end to end: each begins where the previous key's range ended, so with
    // sorted keys the ranges ascend in map order.
    info.postings_range = {postings, postings + postings_len};
    info.positions_range = {positions, positions + positions_len};
    postings += postings_len;
    positions += positions_len;
    terms[key] = info;
  }
  return terms;
}

// Inserts the terms in the map's key order and returns the bytes the writer appended. Failures are
// reported with EXPECT, so the test goes on.
inline Bytes build_dictionary(const Terms& terms) {
  Bytes out;
  VecWriter writer(out);
  auto builder = TermDictionaryBuilder::create(writer);
  EXPECT_TRUE(builder);
  for (const auto& [key, info] : terms) {
    auto inserted = builder->insert(span_of(key), info);
    EXPECT_TRUE(inserted) << inserted.error().message();
  }
  EXPECT_TRUE(std::move(*builder).finish());
  return out;
}

// Opens from a copy of `bytes` of exactly their length, so any read past the end falls outside the
// allocation.
inline TermDictionary open_dictionary(std::span<const uint8_t> bytes) {
  auto dictionary = TermDictionary::open(exact_bytes(bytes));
  EXPECT_TRUE(dictionary) << dictionary.error().message();
  return std::move(dictionary).value();
}

// Word-like, binary and shared-prefix keys, sometimes the empty key.
inline std::vector<std::string> random_keys(std::mt19937_64& rng, size_t n) {
  static const char* const SYLLABLES[] = {"ka", "to", "ri", "men", "sa", "lo",  "ne", "tur",
                                          "vi", "os", "e",  "an",  "qu", "ist", "ch", "y"};
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> syllables(1, 5);
  std::uniform_int_distribution<int> pick(0, 15);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> len(0, 10);
  std::vector<std::string> keys;
  // About one call in three adds the empty key.
  if (rng() % 3 == 0) keys.push_back("");
  // Each pass pushes one key, counting the empty key. Duplicates are dropped only after the loop,
  // so fewer than n keys may come back.
  for (size_t attempts = 0; keys.size() < n && attempts < n * 10; ++attempts) {
    std::string s;
    switch (kind(rng)) {
      case 0:
        for (int i = len(rng); i > 0; --i) s += static_cast<char>(byte(rng));
        break;
      case 1:
        // A run of 40 'p' followed by syllables, so many keys share a long prefix. Kinds 2 and 3
        // fall to the default branch, so half the keys are plain syllable words.
        s = std::string(40, 'p');
        [[fallthrough]];
      default:
        for (int i = syllables(rng); i > 0; --i) s += SYLLABLES[pick(rng)];
    }
    keys.push_back(s);
  }
  // std::string compares chars as unsigned char, so this sort is byte order. std::unique only
  // drops adjacent duplicates, so it needs the sort first.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.size() > n) keys.resize(n);
  return keys;
}

}  // namespace morvane::termdict::testing
