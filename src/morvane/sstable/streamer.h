// StreamerBuilder<S, A> / Streamer<S, A>: ordered streams over the keys of a
// sorted string table, yielding (ordinal, key, value) in key order, optionally
// restricted by key bounds, ordinal bounds and an automaton fed the key bytes.
//
// The builder collects the bounds (all unbounded by default; each setter
// replaces the bound it names). into_stream() reads only the byte range from
// the block holding the lower bound to the block holding the upper bound (the
// tighter of the key and ordinal bounds on each side); keys before the lower
// bound are skipped and the first key after the upper bound ends the stream.
//
// A stream stands before its first key when created; after advance()
// returned true, key(), term_ord() and value() describe the current key. At
// the end advance() returns false; damaged blocks end the stream with an
// error (returned once, then false). A builder and its streams co-own the
// table's bytes and index, so they may outlive the Dictionary they came from.
// Single owner each; distinct streams over one table may run on different
// threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "morvane/common/bounds_range.h"
#include "morvane/common/io_error.h"
#include "morvane/common/key_bytes.h"
#include "morvane/common/result.h"
#include "morvane/fst/automaton.h"
#include "morvane/fst/stream.h"
#include "morvane/sstable/block_addr.h"
#include "morvane/sstable/block_reader.h"
#include "morvane/sstable/delta_reader.h"
#include "morvane/sstable/sstable_error.h"
#include "morvane/sstable/sstable_index.h"

namespace morvane::sstable {

// A bound on keys: unbounded, inclusive or exclusive of a key.
using KeyBound = fst::KeyBound;
// A bound on ordinals.
using OrdBound = Bound<TermOrdinal>;

template <class S, fst::Automaton A = fst::AlwaysMatch>
class StreamerBuilder;

template <class S, fst::Automaton A = fst::AlwaysMatch>
class Streamer {
 public:
  using Value = typename S::Value;

  // Moves to the next key within the bounds accepted by the automaton.
  // false: no key left. Failures: damaged blocks (then false afterwards).
  Result<bool, IoError> advance() {
    while (!done_) {
      if (!reader_.next()) {
        done_ = true;
        if (reader_.error()) return Err(*reader_.error());
        return false;
      }
      ord_ = next_ord_++;
      if constexpr (FILTERS) feed_automaton();
      if (ord_ < ord_min_) continue;
      if (ord_max_excl_ && ord_ >= *ord_max_excl_) break;
      if (!lower_passed_) {
        if (!lower_.is_unbounded()) {
          const int c = compare_keys(reader_.key(), lower_.value());
          if (c < 0 || (c == 0 && lower_.kind() == BoundKind::Excluded)) continue;
        }
        lower_passed_ = true;
      }
      if (!upper_.is_unbounded()) {
        const int c = compare_keys(reader_.key(), upper_.value());
        if (c > 0 || (c == 0 && upper_.kind() == BoundKind::Excluded)) break;
      }
      if constexpr (FILTERS) {
        if (!automaton_.is_match(states_.back())) continue;
      }
      return true;
    }
    done_ = true;
    return false;
  }

  // The current key, valid until the next advance(). Requires: the last
  // advance() returned true (the same for term_ord and value).
  std::span<const uint8_t> key() const { return reader_.key(); }
  TermOrdinal term_ord() const { return ord_; }
  Value value() const { return reader_.value(); }

 private:
  template <class, fst::Automaton>
  friend class StreamerBuilder;

  static constexpr bool FILTERS = !std::is_same_v<A, fst::AlwaysMatch>;
  using State = typename A::State;

  Streamer(DeltaReader<typename S::ValueReader> reader, A automaton, TermOrdinal first_ord,
           KeyBound lower, KeyBound upper, TermOrdinal ord_min,
           std::optional<TermOrdinal> ord_max_excl, bool empty)
      : reader_(std::move(reader)),
        automaton_(std::move(automaton)),
        lower_(std::move(lower)),
        upper_(std::move(upper)),
        ord_min_(ord_min),
        ord_max_excl_(ord_max_excl),
        next_ord_(first_ord),
        done_(empty) {
    if constexpr (FILTERS) states_.push_back(automaton_.start());
  }

  // Keeps states_[i] = the automaton's state after the first i bytes of the
  // current key, reusing the states of the prefix shared with the previous
  // key.
  void feed_automaton() {
    const std::span<const uint8_t> key = reader_.key();
    // keep <= the previous key's length, so states_ holds keep + 1 states.
    states_.erase(states_.begin() + static_cast<ptrdiff_t>(reader_.keep() + 1), states_.end());
    for (size_t i = reader_.keep(); i < key.size(); ++i) {
      const State& state = states_.back();
      // A state that can no longer match stays one: skip the transitions.
      if (automaton_.may_match(state)) {
        states_.push_back(automaton_.accept(state, key[i]));
      } else {
        states_.push_back(state);
      }
    }
  }

  DeltaReader<typename S::ValueReader> reader_;
  A automaton_;
  std::vector<State> states_;
  KeyBound lower_;
  KeyBound upper_;
  TermOrdinal ord_min_;
  std::optional<TermOrdinal> ord_max_excl_;
  TermOrdinal next_ord_;
  TermOrdinal ord_ = 0;
  bool lower_passed_ = false;
  bool done_;
};

template <class S, fst::Automaton A>
class StreamerBuilder {
 public:
  StreamerBuilder(OpenedSSTable table, A automaton)
      : table_(std::move(table)), automaton_(std::move(automaton)) {}

  // Keys >= key, > key, <= key, < key.
  StreamerBuilder& ge(std::span<const uint8_t> key) { return lower(KeyBound::included(vec(key))); }
  StreamerBuilder& gt(std::span<const uint8_t> key) { return lower(KeyBound::excluded(vec(key))); }
  StreamerBuilder& le(std::span<const uint8_t> key) { return upper(KeyBound::included(vec(key))); }
  StreamerBuilder& lt(std::span<const uint8_t> key) { return upper(KeyBound::excluded(vec(key))); }
  StreamerBuilder& ge(std::string_view key) { return ge(key_bytes(key)); }
  StreamerBuilder& gt(std::string_view key) { return gt(key_bytes(key)); }
  StreamerBuilder& le(std::string_view key) { return le(key_bytes(key)); }
  StreamerBuilder& lt(std::string_view key) { return lt(key_bytes(key)); }
  StreamerBuilder& lower(KeyBound bound) {
    lower_ = std::move(bound);
    return *this;
  }
  StreamerBuilder& upper(KeyBound bound) {
    upper_ = std::move(bound);
    return *this;
  }

  // Ordinals >= ord, > ord, <= ord, < ord.
  StreamerBuilder& ord_ge(TermOrdinal ord) { return ord_lower(OrdBound::included(ord)); }
  StreamerBuilder& ord_gt(TermOrdinal ord) { return ord_lower(OrdBound::excluded(ord)); }
  StreamerBuilder& ord_le(TermOrdinal ord) { return ord_upper(OrdBound::included(ord)); }
  StreamerBuilder& ord_lt(TermOrdinal ord) { return ord_upper(OrdBound::excluded(ord)); }
  StreamerBuilder& ord_lower(OrdBound bound) {
    ord_lower_ = bound;
    return *this;
  }
  StreamerBuilder& ord_upper(OrdBound bound) {
    ord_upper_ = bound;
    return *this;
  }

  // A stream before the first key within the bounds. Failures: a damaged
  // index ("SSTable corruption"), the file's read errors. The builder stays
  // usable.
  Result<Streamer<S, A>, IoError> into_stream() const {
    const SSTableIndex& index = *table_.index;
    // Ordinal bounds as [ord_min, ord_max_excl).
    TermOrdinal ord_min = 0;
    std::optional<TermOrdinal> ord_max_excl;
    bool empty = false;
    if (!ord_lower_.is_unbounded()) {
      ord_min = ord_lower_.value();
      if (ord_lower_.kind() == BoundKind::Excluded) {
        if (ord_min == std::numeric_limits<TermOrdinal>::max()) empty = true;
        ++ord_min;
      }
    }
    if (!ord_upper_.is_unbounded()) {
      ord_max_excl = ord_upper_.value();
      if (ord_upper_.kind() == BoundKind::Included) {
        if (*ord_max_excl != std::numeric_limits<TermOrdinal>::max()) ++*ord_max_excl;
      }
      if (*ord_max_excl <= ord_min) empty = true;
    }

    BlockAddr start{ByteRange{0, 0}, 0};
    size_t end = table_.blocks.len();
    if (!empty && !lower_.is_unbounded()) {
      MORVANE_ASSIGN_OR_RETURN(const std::optional<BlockAddr> addr,
                               index.get_block_with_key(lower_.value()));
      if (addr) {
        start = *addr;
      } else {
        empty = true;
      }
    }
    if (!empty && ord_min > 0) {
      MORVANE_ASSIGN_OR_RETURN(const BlockAddr addr, block_of_ord(ord_min));
      if (addr.byte_range.start > start.byte_range.start) start = addr;
    }
    if (!empty && !upper_.is_unbounded()) {
      MORVANE_ASSIGN_OR_RETURN(const std::optional<BlockAddr> addr,
                               index.get_block_with_key(upper_.value()));
      if (addr) end = std::min(end, addr->byte_range.end);
    }
    if (!empty && ord_max_excl) {
      MORVANE_ASSIGN_OR_RETURN(const BlockAddr addr, block_of_ord(*ord_max_excl - 1));
      end = std::min(end, addr.byte_range.end);
    }
    if (end <= start.byte_range.start) empty = true;

    DeltaReader<typename S::ValueReader> reader;
    if (!empty) {
      MORVANE_ASSIGN_OR_RETURN(OwnedBytes bytes,
                               read_block_range(table_.blocks, ByteRange{start.byte_range.start, end}));
      reader = DeltaReader<typename S::ValueReader>(BlockReader(std::move(bytes)));
    }
    return Streamer<S, A>(std::move(reader), automaton_, start.first_ordinal, lower_, upper_,
                          ord_min, ord_max_excl, empty);
  }

 private:
  static std::vector<uint8_t> vec(std::span<const uint8_t> key) {
    return std::vector<uint8_t>(key.begin(), key.end());
  }

  Result<BlockAddr, IoError> block_of_ord(TermOrdinal ord) const {
    const std::optional<BlockAddr> addr =
        table_.index->get_block(table_.index->locate_with_ord(ord));
    if (!addr) return Err(sstable_corruption());
    return *addr;
  }

  OpenedSSTable table_;
  A automaton_;
  KeyBound lower_ = KeyBound::unbounded();
  KeyBound upper_ = KeyBound::unbounded();
  OrdBound ord_lower_ = OrdBound::unbounded();
  OrdBound ord_upper_ = OrdBound::unbounded();
};

}  // namespace morvane::sstable
