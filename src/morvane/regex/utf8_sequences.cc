#include "morvane/regex/utf8_sequences.h"

#include <array>

#include "morvane/common/utf8.h"

namespace morvane::regex {

void utf8_sequences(CodePointRange range, std::vector<Utf8Sequence>& out) {
  // Work list of pending ranges, processed lowest first so that the output
  // stays in code-point order.
  std::vector<CodePointRange> todo{range};
  while (!todo.empty()) {
    CodePointRange r = todo.back();
    todo.pop_back();
    // Drop the surrogates.
    if (r.first <= SURROGATE_LAST && r.last >= SURROGATE_FIRST) {
      if (r.last > SURROGATE_LAST) todo.push_back({SURROGATE_LAST + 1, r.last});
      if (r.first < SURROGATE_FIRST) todo.push_back({r.first, SURROGATE_FIRST - 1});
      continue;
    }
    // Split where the encoded length changes.
    bool split = false;
    for (uint32_t max : {0x7Fu, 0x7FFu, 0xFFFFu}) {
      if (r.first <= max && r.last > max) {
        todo.push_back({max + 1, r.last});
        todo.push_back({r.first, max});
        split = true;
        break;
      }
    }
    if (split) continue;
    if (r.last < 0x80) {
      Utf8Sequence seq{};
      seq.ranges[0] = {static_cast<uint8_t>(r.first), static_cast<uint8_t>(r.last)};
      seq.length = 1;
      out.push_back(seq);
      continue;
    }
    // Split until every continuation-byte position either spans its full
    // range (0x80-0xBF) or the prefixes before it are equal.
    for (uint32_t i = 1; i < 4; ++i) {
      const uint32_t mask = (1u << (6 * i)) - 1;
      if ((r.first & ~mask) != (r.last & ~mask)) {
        if ((r.first & mask) != 0) {
          todo.push_back({(r.first | mask) + 1, r.last});
          todo.push_back({r.first, r.first | mask});
          split = true;
          break;
        }
        if ((r.last & mask) != mask) {
          todo.push_back({r.last & ~mask, r.last});
          todo.push_back({r.first, (r.last & ~mask) - 1});
          split = true;
          break;
        }
      }
    }
    if (split) continue;
    // Both ends are scalar values: the surrogates were split off above.
    std::array<uint8_t, 4> lo;
    std::array<uint8_t, 4> hi;
    const size_t n = encode_utf8(r.first, lo);
    (void)encode_utf8(r.last, hi);
    Utf8Sequence seq{};
    for (size_t i = 0; i < n; ++i) seq.ranges[i] = {lo[i], hi[i]};
    seq.length = static_cast<uint8_t>(n);
    out.push_back(seq);
  }
}

}  // namespace morvane::regex
