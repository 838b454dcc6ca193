// The recorders: what the term index keeps per term while a segment is being
// written, each a fixed-size record stored after the term's key in the
// memory arena, with the term's postings bytes in an ExpUnrolledLinkedList.
//
// Every number is written as a VInt. Per recorder, the stream holds:
//   DocIdRecorder           per document: VInt(doc - previous doc)
//   TermFrequencyRecorder   per document: VInt(doc delta), VInt(term freq);
//                           the last document's frequency stays in memory
//   TfAndPositionRecorder   per document: VInt(doc delta), then
//                           VInt(position + 1) per occurrence, then VInt(0);
//                           the last document's 0 is never written
// The first delta counts from doc 0. A document is left lazily, when the
// term shows up again in a later document (close_doc).
//
// Plain values: the owner loads one from the arena, updates it and stores it
// back. Single-threaded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/common/doc_id.h"
#include "morvane/stacker/exp_unrolled_linked_list.h"
#include "morvane/stacker/memory_arena.h"

namespace morvane::indexer {

using stacker::ExpUnrolledLinkedList;
using stacker::MemoryArena;

namespace detail {

// Reads one VInt of a stream this process wrote; `pos` moves past it.
inline uint32_t read_vint(const std::vector<uint8_t>& bytes, size_t& pos) {
  uint32_t value = 0;
  uint32_t shift = 0;
  while (true) {
    MORVANE_DCHECK(pos < bytes.size(), "assertion failed: recorder stream ends inside a VInt");
    const uint8_t byte = bytes[pos++];
    value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (byte & 0x80) return value;
    shift += 7;
  }
}

}  // namespace detail

// Buffers reused across the terms replayed by one serialization.
struct ReplayBuffers {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> position_deltas;
};

struct DocIdRecorder {
  static constexpr bool HAS_TERM_FREQ = false;

  ExpUnrolledLinkedList stack;
  DocId current_doc = 0;

  void new_doc(DocId doc, MemoryArena& arena) {
    stack.write_vint_u32(arena, doc - current_doc);
    current_doc = doc;
  }
  void record_position(uint32_t /*position*/, MemoryArena& /*arena*/) {}
  void close_doc(MemoryArena& /*arena*/) {}
  // Not tracked by this recorder.
  std::optional<uint32_t> term_doc_freq() const { return std::nullopt; }

  // Calls sink(doc, term_freq, position_deltas) per document, in doc order:
  // term frequency 0 and no positions.
  template <class Sink>
  void replay(const MemoryArena& arena, ReplayBuffers& buffers, Sink&& sink) const {
    buffers.bytes.clear();
    stack.read_to_end(arena, buffers.bytes);
    DocId doc = 0;
    size_t pos = 0;
    while (pos < buffers.bytes.size()) {
      doc += detail::read_vint(buffers.bytes, pos);
      sink(doc, 0u, std::span<const uint32_t>());
    }
  }
};

struct TermFrequencyRecorder {
  static constexpr bool HAS_TERM_FREQ = true;

  ExpUnrolledLinkedList stack;
  DocId current_doc = 0;
  uint32_t current_tf = 0;
  uint32_t doc_freq = 0;

  void new_doc(DocId doc, MemoryArena& arena) {
    ++doc_freq;
    stack.write_vint_u32(arena, doc - current_doc);
    current_doc = doc;
  }
  void record_position(uint32_t /*position*/, MemoryArena& /*arena*/) { ++current_tf; }
  void close_doc(MemoryArena& arena) {
    stack.write_vint_u32(arena, current_tf);
    current_tf = 0;
  }
  std::optional<uint32_t> term_doc_freq() const { return doc_freq; }

  // Calls sink(doc, term_freq, no positions) per document; the last
  // document's frequency is the one still held in memory.
  template <class Sink>
  void replay(const MemoryArena& arena, ReplayBuffers& buffers, Sink&& sink) const {
    buffers.bytes.clear();
    stack.read_to_end(arena, buffers.bytes);
    DocId doc = 0;
    size_t pos = 0;
    while (pos < buffers.bytes.size()) {
      doc += detail::read_vint(buffers.bytes, pos);
      const uint32_t tf =
          pos < buffers.bytes.size() ? detail::read_vint(buffers.bytes, pos) : current_tf;
      sink(doc, tf, std::span<const uint32_t>());
    }
  }
};

struct TfAndPositionRecorder {
  static constexpr bool HAS_TERM_FREQ = true;

  ExpUnrolledLinkedList stack;
  DocId current_doc = 0;
  uint32_t doc_freq = 0;

  void new_doc(DocId doc, MemoryArena& arena) {
    ++doc_freq;
    stack.write_vint_u32(arena, doc - current_doc);
    current_doc = doc;
  }
  void record_position(uint32_t position, MemoryArena& arena) {
    stack.write_vint_u32(arena, position + 1);
  }
  void close_doc(MemoryArena& arena) { stack.write_vint_u32(arena, 0); }
  std::optional<uint32_t> term_doc_freq() const { return doc_freq; }

  // Calls sink(doc, term_freq, position_deltas) per document; the deltas
  // start from position 0 and the frequency is their count.
  template <class Sink>
  void replay(const MemoryArena& arena, ReplayBuffers& buffers, Sink&& sink) const {
    buffers.bytes.clear();
    stack.read_to_end(arena, buffers.bytes);
    DocId doc = 0;
    size_t pos = 0;
    const size_t end = buffers.bytes.size();
    while (pos < end) {
      doc += detail::read_vint(buffers.bytes, pos);
      buffers.position_deltas.clear();
      uint32_t previous = 0;
      while (pos < end) {
        const uint32_t value = detail::read_vint(buffers.bytes, pos);
        if (value == 0) break;
        const uint32_t position = value - 1;
        buffers.position_deltas.push_back(position - previous);
        previous = position;
      }
      sink(doc, static_cast<uint32_t>(buffers.position_deltas.size()),
           std::span<const uint32_t>(buffers.position_deltas));
    }
  }
};

}  // namespace morvane::indexer
