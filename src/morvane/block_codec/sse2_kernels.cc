// SSE2 block kernels. One 128-bit register holds word w of all four lanes
// (bytes 16w..16w+15), so a shift-and-mask step yields four consecutive
// integers 4j..4j+3 at once. Each width gets its own fully unrolled kernel
// (shift amounts are compile-time constants), selected through a table.
#include "morvane/block_codec/block_codec.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>
#include <utility>

namespace morvane::block_codec {

namespace {

// Produces the same block layout and values as the portable kernels, one 128-bit register at a
// time. For every width from 0 to 32, templates unrolled over STEPS groups of four integers build
// a pack, an unpack and two prefix-sum unpack functions. Constexpr tables of 33 entries hold them,
// and the dispatch functions index those tables by num_bits. The Kernels value groups the
// dispatchers, and sse2_kernels() hands it out only when the build targets SSE2 and the running
// CPU reports it. STEPS counts the groups, and group J is vector J of the value array.
constexpr uint32_t STEPS = COMPRESSION_BLOCK_SIZE / 4;

#define MORVANE_ALWAYS_INLINE inline __attribute__((always_inline))

template <uint32_t B>
MORVANE_ALWAYS_INLINE __m128i mask_vector() {
  // Width 32 would need a shift by 32, which is undefined, so the full mask is returned directly.
  if constexpr (B >= 32) {
    return _mm_set1_epi32(-1);
  } else {
    return _mm_set1_epi32(static_cast<int>((uint32_t{1} << B) - 1));
  }
}

// The four integers 4J..4J+3 of a width-B block.
template <uint32_t B, uint32_t J>
MORVANE_ALWAYS_INLINE __m128i extract(const __m128i* in) {
  if constexpr (B == 0) {
    return _mm_setzero_si128();
  } else {
    // Group J starts at bit J * B of every lane, which is word start / 32 at bit start % 32. For B
    // = 5 and J = 6, start is 30, word 0, shift 30; since 30 + 5 > 32, the top 3 bits come from
    // word 1 shifted left by 2.
    constexpr uint32_t start = J * B;
    constexpr uint32_t word = start / 32;
    constexpr uint32_t shift = start % 32;
    __m128i v = _mm_loadu_si128(in + word);
    if constexpr (shift != 0) v = _mm_srli_epi32(v, shift);
    if constexpr (shift + B > 32) {
      v = _mm_or_si128(v, _mm_slli_epi32(_mm_loadu_si128(in + word + 1), 32 - shift));
    }
    // The mask drops the bits of the following values that the right shift left above the field;
    // at B = 32 there are none.
    if constexpr (B < 32) v = _mm_and_si128(v, mask_vector<B>());
    return v;
  }
}

template <uint32_t B, size_t... J>
void unpack_width(const uint8_t* in, uint32_t* values, std::index_sequence<J...>) {
  // Loads and stores are unaligned, so neither buffer needs 16-byte alignment.
  const __m128i* src = reinterpret_cast<const __m128i*>(in);
  __m128i* dst = reinterpret_cast<__m128i*>(values);
  ((_mm_storeu_si128(dst + J, extract<B, J>(src))), ...);
}

// Prefix sums of four deltas (each plus STEP) on top of the running total
// broadcast in `previous`.
template <uint32_t STEP>
MORVANE_ALWAYS_INLINE __m128i prefix_sum(__m128i deltas, __m128i& previous) {
  if constexpr (STEP != 0) deltas = _mm_add_epi32(deltas, _mm_set1_epi32(STEP));
  // Two shifted adds form an in-register prefix sum. Deltas [1, 2, 3, 4] become [1, 3, 5, 7], then
  // [1, 3, 6, 10], and with previous 10 the result is [11, 13, 16, 20].
  deltas = _mm_add_epi32(deltas, _mm_slli_si128(deltas, 4));
  deltas = _mm_add_epi32(deltas, _mm_slli_si128(deltas, 8));
  deltas = _mm_add_epi32(deltas, previous);
  // Mask 0xFF copies element 3 into all four slots, so in that example the next group continues
  // from 20.
  previous = _mm_shuffle_epi32(deltas, 0xFF);
  return deltas;
}

template <uint32_t B, uint32_t STEP, size_t... J>
void unpack_sum_width(const uint8_t* in, uint32_t offset, uint32_t* values,
                      std::index_sequence<J...>) {
  const __m128i* src = reinterpret_cast<const __m128i*>(in);
  __m128i* dst = reinterpret_cast<__m128i*>(values);
  // The comma fold runs the groups in order J = 0, 1, ..., which the shared running total in
  // previous depends on.
  __m128i previous = _mm_set1_epi32(static_cast<int>(offset));
  ((_mm_storeu_si128(dst + J, prefix_sum<STEP>(extract<B, J>(src), previous))), ...);
}

// Adds integers 4J..4J+3 to the accumulator, storing each completed word.
template <uint32_t B, uint32_t J>
MORVANE_ALWAYS_INLINE void pack_step(const __m128i* src, __m128i* dst, __m128i& acc) {
  constexpr uint32_t start = J * B;
  constexpr uint32_t word = start / 32;
  constexpr uint32_t shift = start % 32;
  __m128i v = _mm_loadu_si128(src + J);
  if constexpr (B < 32) v = _mm_and_si128(v, mask_vector<B>());
  // Shift 0 means a fresh word: either this is the first group or the previous word was just
  // stored, so overwriting acc loses nothing.
  if constexpr (shift == 0) {
    acc = v;
  } else {
    acc = _mm_or_si128(acc, _mm_slli_epi32(v, shift));
  }
  // The word is complete once the field reaches bit 32. If the field crosses it, the high part of
  // v, shifted right by 32 - shift, starts the next word. At B = 32 every group stores word J
  // directly.
  if constexpr (shift + B >= 32) {
    _mm_storeu_si128(dst + word, acc);
    if constexpr (shift + B > 32) acc = _mm_srli_epi32(v, 32 - shift);
  }
}

template <uint32_t B, size_t... J>
void pack_width(const uint32_t* values, uint8_t* out, std::index_sequence<J...>) {
  // Width 0 writes nothing, as the portable kernel does; unpacking width 0 yields zeros through
  // extract.
  if constexpr (B != 0) {
    const __m128i* src = reinterpret_cast<const __m128i*>(values);
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    __m128i acc = _mm_setzero_si128();
    (pack_step<B, J>(src, dst, acc), ...);
  }
}

using PackFn = void (*)(const uint32_t*, uint8_t*);
using UnpackFn = void (*)(const uint8_t*, uint32_t*);
using UnpackSumFn = void (*)(const uint8_t*, uint32_t, uint32_t*);

template <uint32_t B>
void pack_b(const uint32_t* values, uint8_t* out) {
  pack_width<B>(values, out, std::make_index_sequence<STEPS>{});
}
template <uint32_t B>
void unpack_b(const uint8_t* in, uint32_t* values) {
  unpack_width<B>(in, values, std::make_index_sequence<STEPS>{});
}
template <uint32_t B, uint32_t STEP>
void unpack_sum_b(const uint8_t* in, uint32_t offset, uint32_t* values) {
  unpack_sum_width<B, STEP>(in, offset, values, std::make_index_sequence<STEPS>{});
}

template <size_t... B>
constexpr std::array<PackFn, 33> pack_table(std::index_sequence<B...>) {
  return {&pack_b<B>...};
}
template <size_t... B>
constexpr std::array<UnpackFn, 33> unpack_table(std::index_sequence<B...>) {
  return {&unpack_b<B>...};
}
template <uint32_t STEP, size_t... B>
constexpr std::array<UnpackSumFn, 33> unpack_sum_table(std::index_sequence<B...>) {
  return {&unpack_sum_b<B, STEP>...};
}

constexpr auto WIDTHS = std::make_index_sequence<33>{};
constexpr std::array<PackFn, 33> PACK = pack_table(WIDTHS);
constexpr std::array<UnpackFn, 33> UNPACK = unpack_table(WIDTHS);
constexpr std::array<UnpackSumFn, 33> UNPACK_STRICT = unpack_sum_table<1>(WIDTHS);
constexpr std::array<UnpackSumFn, 33> UNPACK_SORTED = unpack_sum_table<0>(WIDTHS);

// num_bits selects one of the 33 width-specialised functions and must lie between 0 and 32.
void pack(const uint32_t* values, uint32_t num_bits, uint8_t* out) { PACK[num_bits](values, out); }
void unpack(const uint8_t* in, uint32_t num_bits, uint32_t* values) {
  UNPACK[num_bits](in, values);
}
void unpack_strictly_sorted(const uint8_t* in, uint32_t num_bits, uint32_t offset,
                            uint32_t* values) {
  // UNPACK_STRICT adds one to each delta before summing and UNPACK_SORTED adds nothing, matching
  // the order of the portable table.
  UNPACK_STRICT[num_bits](in, offset, values);
}
void unpack_sorted(const uint8_t* in, uint32_t num_bits, uint32_t offset, uint32_t* values) {
  UNPACK_SORTED[num_bits](in, offset, values);
}

constexpr Kernels SSE2{"sse2", &pack, &unpack, &unpack_strictly_sorted, &unpack_sorted};

}  // namespace

const Kernels* sse2_kernels() {
  // Even when compiled with SSE2, the kernels are offered only if the running CPU reports the
  // feature, so callers must accept a null result.
  return __builtin_cpu_supports("sse2") ? &SSE2 : nullptr;
}

}  // namespace morvane::block_codec

#else

namespace morvane::block_codec {
// Without SSE2 at compile time no vector kernels exist, and callers get null.
const Kernels* sse2_kernels() { return nullptr; }
}  // namespace morvane::block_codec

#endif
