// Node: a read-only view of one compiled FST node, decoded in place from the
// FST bytes (nothing is copied).
//
// FST byte layout (all fixed-width integers little-endian):
//   [0, 8)          u64 format version (2 written; 1 and 2 read)
//   [8, 16)         u64 FST type, 0
//   [16, len - 16)  compiled nodes, every child before its parents
//   [len - 16, +8)  u64 number of keys
//   [len - 8, len)  u64 address of the root node
//
// A node's address is the offset of its last byte, the state byte; its
// lowest byte is its start. Transition targets are stored as deltas from the
// start (target = start - delta; delta 0 means EMPTY_ADDRESS, the final node
// without transitions, which is never written). The state byte's top two bits
// select one of three encodings, listed from the lowest byte up:
//   11xxxxxx  one transition to the node written just before, output 0:
//             [input byte, only when not inlined] [state: 0xC0 | code]
//   10xxxxxx  one transition, any target and output, node not final:
//             [output, o bytes if non-zero] [delta, t bytes] [sizes t<<4 | o]
//             [input byte, only when not inlined] [state: 0x80 | code]
//   0Fxxxxxx  k transitions, F = final flag (every final node, and every
//             node with 0 or at least 2 transitions):
//             [final output, o bytes, only when final and o > 0]
//             [k outputs, o bytes each] [k deltas, t bytes each] [k inputs]
//             (each list from transition k-1 up to transition 0)
//             [256-byte index, only when k > 32 and version >= 2: entry b is
//              the number of the transition on input b, or 255]
//             [sizes t<<4 | o] [count byte k, only when k = 0 or k >= 64;
//              256 is written as 1] [state: F<<6 | k when 1 <= k <= 63]
// `code` is common_idx(input) (common_inputs.h), 0 when the input is stored.
// Transitions are numbered in increasing input order.
//
// Decoding checks that every byte of the node lies within the node area and
// that every transition target lies below the node's start (children precede
// parents), so walks over damaged bytes stay in bounds and cannot cycle. A
// Node borrows the FST bytes; the owner of those bytes keeps them alive.
// Immutable; callable from any thread.
#pragma once

#include <cstdint>

#include "morvane/fst/builder_node.h"
#include "morvane/fst/common_inputs.h"
#include "morvane/fst/pack.h"

namespace morvane::fst {

inline constexpr uint64_t HEADER_LEN = 16;
inline constexpr uint64_t FOOTER_LEN = 16;
inline constexpr uint64_t VERSION = 2;
// Nodes with more transitions than this carry the 256-byte index.
inline constexpr uint32_t TRANS_INDEX_THRESHOLD = 32;
// find_input's answer when no transition has the input.
inline constexpr uint32_t NO_TRANSITION = 0xFFFFFFFF;

enum class NodeKind : uint8_t { EmptyFinal, OneTransNext, OneTrans, AnyTrans };

struct Transition {
  uint8_t inp = 0;
  uint64_t out = 0;
  uint64_t addr = EMPTY_ADDRESS;
};

class Node {
 public:
  // Decodes the node whose state byte is at `addr` in `fst`, whose node area
  // is [HEADER_LEN, nodes_end). Requires: `fst` holds at least nodes_end + 8
  // bytes (the footer follows the node area), so packed integers are read
  // with single 8-byte loads. `has_index`: the FST's version writes the
  // index (version >= 2). Returns false when the bytes cannot be a node there
  // (out of the node area, impossible sizes). EMPTY_ADDRESS always decodes.
  static bool decode(const uint8_t* fst, uint64_t nodes_end, uint64_t addr, bool has_index,
                     Node& out) {
    out.fst_ = fst;
    out.addr_ = addr;
    if (addr == EMPTY_ADDRESS) {
      out.kind_ = NodeKind::EmptyFinal;
      out.final_ = true;
      out.ntrans_ = 0;
      out.start_ = 0;
      out.osize_ = 0;
      return true;
    }
    if (addr < HEADER_LEN || addr >= nodes_end) return false;
    const uint8_t state = fst[addr];
    switch (state >> 6) {
      case 3:
        return out.decode_one_trans_next(state);
      case 2:
        return out.decode_one_trans(state);
      default:
        return out.decode_any_trans(state, has_index);
    }
  }

  NodeKind kind() const { return kind_; }
  uint64_t addr() const { return addr_; }
  bool is_final() const { return final_; }
  uint32_t num_transitions() const { return ntrans_; }

  uint64_t final_output() const {
    if (kind_ != NodeKind::AnyTrans || !final_ || osize_ == 0) return 0;
    return unpack_uint_padded(fst_ + start_, osize_);
  }

  // Input byte of transition i. Requires: i < num_transitions().
  uint8_t input(uint32_t i) const {
    if (kind_ != NodeKind::AnyTrans) return one_inp_;
    return fst_[inputs_at_ + (ntrans_ - 1 - i)];
  }

  // Number of the transition on input `b`, or NO_TRANSITION.
  uint32_t find_input(uint8_t b) const {
    switch (kind_) {
      case NodeKind::EmptyFinal:
        return NO_TRANSITION;
      case NodeKind::OneTransNext:
      case NodeKind::OneTrans:
        return one_inp_ == b ? 0 : NO_TRANSITION;
      case NodeKind::AnyTrans:
        break;
    }
    if (has_index_) {
      const uint32_t i = fst_[index_at_ + b];
      // The input check makes a damaged index give "absent", not a wrong key.
      if (i >= ntrans_ || input(i) != b) return NO_TRANSITION;
      return i;
    }
    const uint8_t* inputs = fst_ + inputs_at_;
    for (uint32_t j = 0; j < ntrans_; ++j) {
      if (inputs[j] == b) return ntrans_ - 1 - j;
    }
    return NO_TRANSITION;
  }

  // Number of the first transition whose input is >= b (inputs increase), or
  // num_transitions() when there is none.
  uint32_t first_input_at_least(uint8_t b) const {
    uint32_t i = 0;
    while (i < ntrans_ && input(i) < b) ++i;
    return i;
  }

  // Decodes transition i into `t`. Requires: i < num_transitions(). Returns
  // false when its target does not lie below this node.
  bool transition(uint32_t i, Transition& t) const {
    if (kind_ != NodeKind::AnyTrans) {
      t.inp = one_inp_;
      t.out = one_out_;
      t.addr = one_addr_;
      return true;
    }
    const uint32_t j = ntrans_ - 1 - i;
    t.inp = fst_[inputs_at_ + j];
    t.out = osize_ == 0 ? 0 : unpack_uint_padded(fst_ + outputs_at_ + uint64_t{j} * osize_, osize_);
    const uint64_t delta = unpack_uint_padded(fst_ + deltas_at_ + uint64_t{j} * tsize_, tsize_);
    return target_of(delta, t.addr);
  }

 private:
  bool target_of(uint64_t delta, uint64_t& addr) const {
    if (delta == 0) {
      addr = EMPTY_ADDRESS;
      return true;
    }
    if (delta > start_ - HEADER_LEN) return false;
    addr = start_ - delta;
    return true;
  }

  bool decode_one_trans_next(uint8_t state) {
    kind_ = NodeKind::OneTransNext;
    final_ = false;
    ntrans_ = 1;
    osize_ = 0;
    const uint8_t code = state & 0x3F;
    start_ = addr_;
    if (code != 0) {
      one_inp_ = common_input(code);
    } else {
      start_ = addr_ - 1;
      if (start_ < HEADER_LEN) return false;
      one_inp_ = fst_[start_];
    }
    // The target is the node whose state byte sits just below this node.
    if (start_ <= HEADER_LEN) return false;
    one_addr_ = start_ - 1;
    one_out_ = 0;
    return true;
  }

  bool decode_one_trans(uint8_t state) {
    kind_ = NodeKind::OneTrans;
    final_ = false;
    ntrans_ = 1;
    const uint8_t code = state & 0x3F;
    uint64_t pos = addr_ - 1;
    if (code != 0) {
      one_inp_ = common_input(code);
    } else {
      if (pos < HEADER_LEN) return false;
      one_inp_ = fst_[pos];
      --pos;
    }
    if (pos < HEADER_LEN) return false;
    const uint8_t sizes = fst_[pos];
    tsize_ = sizes >> 4;
    osize_ = sizes & 0x0F;
    if (tsize_ == 0 || tsize_ > 8 || osize_ > 8) return false;
    if (pos < HEADER_LEN + tsize_ + osize_) return false;
    start_ = pos - tsize_ - osize_;
    one_out_ = unpack_uint_padded(fst_ + start_, osize_);
    const uint64_t delta = unpack_uint_padded(fst_ + start_ + osize_, tsize_);
    return target_of(delta, one_addr_);
  }

  bool decode_any_trans(uint8_t state, bool has_index) {
    kind_ = NodeKind::AnyTrans;
    final_ = (state & 0x40) != 0;
    uint32_t k = state & 0x3F;
    uint64_t pos = addr_ - 1;
    if (k == 0) {
      if (pos < HEADER_LEN) return false;
      const uint8_t count = fst_[pos];
      k = count == 1 ? 256 : count;
      --pos;
    }
    if (pos < HEADER_LEN) return false;
    const uint8_t sizes = fst_[pos];
    tsize_ = sizes >> 4;
    osize_ = sizes & 0x0F;
    if (tsize_ > 8 || osize_ > 8 || (k > 0 && tsize_ == 0)) return false;
    // Every written node leads to a key: a dead end cannot be a node.
    if (k == 0 && !final_) return false;
    ntrans_ = k;
    has_index_ = has_index && k > TRANS_INDEX_THRESHOLD;
    const uint64_t index_len = has_index_ ? 256 : 0;
    const uint64_t final_len = final_ ? osize_ : 0;
    const uint64_t body = index_len + uint64_t{k} * (1 + tsize_ + osize_) + final_len;
    if (pos < HEADER_LEN + body) return false;
    start_ = pos - body;
    outputs_at_ = start_ + final_len;
    deltas_at_ = outputs_at_ + uint64_t{k} * osize_;
    inputs_at_ = deltas_at_ + uint64_t{k} * tsize_;
    index_at_ = inputs_at_ + k;
    return true;
  }

  const uint8_t* fst_ = nullptr;
  uint64_t addr_ = 0;
  uint64_t start_ = 0;
  uint64_t one_out_ = 0;
  uint64_t one_addr_ = 0;
  uint64_t outputs_at_ = 0;
  uint64_t deltas_at_ = 0;
  uint64_t inputs_at_ = 0;
  uint64_t index_at_ = 0;
  uint32_t ntrans_ = 0;
  NodeKind kind_ = NodeKind::EmptyFinal;
  bool final_ = false;
  bool has_index_ = false;
  uint8_t one_inp_ = 0;
  uint8_t tsize_ = 0;
  uint8_t osize_ = 0;
};

}  // namespace morvane::fst
