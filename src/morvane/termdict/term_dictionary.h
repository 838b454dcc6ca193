// TermDictionary: the read side of one field's term dictionary, mapping
// each term (byte string) to its ordinal through an FST and each ordinal to
// its TermInfo through the term info store.
//
// File layout (fixed-width integers little-endian):
//   FST bytes (fst/node.h)     values are term ordinals 0, 1, 2, ...
//   S bytes                    the term info store (term_info_store_writer.h)
//   u64 S
//   u32 dictionary format version, 1
//
// Reads are zero-copy over the file's bytes. Damaged bytes give InvalidData
// errors (or, where undetectable, wrong answers), never out-of-bounds reads.
// Cheap to copy (it co-owns the bytes); immutable, so one dictionary may be
// read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "morvane/common/file_slice.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/common/key_bytes.h"
#include "morvane/fst/automaton.h"
#include "morvane/fst/fst.h"
#include "morvane/termdict/term_info.h"
#include "morvane/termdict/term_info_store.h"
#include "morvane/termdict/term_streamer.h"

namespace morvane::termdict {

inline constexpr uint32_t TERM_DICTIONARY_VERSION = 1;

class TermDictionary {
 public:
  // Opens the dictionary in `slice`. Failures: the slice's read errors;
  // UnexpectedEof when shorter than its 12-byte trailer; Other "Unsupported
  // fst version, expected 1, found <v>"; InvalidData "Fst data is corrupted:
  // <FST error>" when the FST does not open; InvalidData when the store
  // length, the store itself, or the term counts of FST and store disagree.
  static Result<TermDictionary, IoError> open(const FileSlice& slice);
  static Result<TermDictionary, IoError> open(OwnedBytes bytes);

  // A dictionary without terms (the builder's output for no terms).
  static TermDictionary empty();

  uint64_t num_terms() const { return store_.num_terms(); }

  // The ordinal of `key`, or nothing. Failures: InvalidData on damaged FST
  // nodes along the key's path.
  Result<std::optional<TermOrdinal>, IoError> term_ord(std::span<const uint8_t> key) const;
  Result<std::optional<TermOrdinal>, IoError> term_ord(std::string_view key) const {
    return term_ord(key_bytes(key));
  }

  // The TermInfo of `ord`. Failures: InvalidData when ord >= num_terms() or
  // the store is damaged.
  Result<TermInfo, IoError> term_info_from_ord(TermOrdinal ord) const { return store_.get(ord); }

  // The TermInfo of `key`, or nothing.
  Result<std::optional<TermInfo>, IoError> get(std::span<const uint8_t> key) const;
  Result<std::optional<TermInfo>, IoError> get(std::string_view key) const {
    return get(key_bytes(key));
  }

  // A streamer builder over all terms (set bounds, then into_stream()).
  TermStreamerBuilder<> range() const { return TermStreamerBuilder<>(fst_.range(), store_); }
  // A streamer builder over the terms accepted by `automaton`.
  template <fst::Automaton A>
  TermStreamerBuilder<A> search(A automaton) const {
    return TermStreamerBuilder<A>(fst_.search(std::move(automaton)), store_);
  }
  // A streamer over all terms.
  TermStreamer<> stream() const { return range().into_stream(); }

  const fst::Fst& fst() const { return fst_; }
  const TermInfoStore& term_info_store() const { return store_; }

 private:
  TermDictionary(fst::Fst fst, TermInfoStore store)
      : fst_(std::move(fst)), store_(std::move(store)) {}

  fst::Fst fst_;
  TermInfoStore store_;
};

}  // namespace morvane::termdict
