// Dictionary<S>: the reader of a sorted string table of kind S (VoidSSTable
// or RangeSSTable): point lookups by key, lookups by ordinal, conversion of
// key bounds to ordinal bounds, and ordered streams.
//
// Table layout: see writer.h. Opening parses the footer and the index (the
// version-3 FST and address store are views into the file bytes; a version-2
// index is decoded into memory). A lookup reads one block: blocks stored as
// is are read in place, zstd blocks are decompressed into a per-lookup
// buffer.
//
// A Dictionary is an immutable handle: copies share the file and the index
// and may be used from any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/common/bounds_range.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/io_error.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/fst/automaton.h"
#include "morvane/sstable/block_addr.h"
#include "morvane/sstable/block_reader.h"
#include "morvane/sstable/delta_reader.h"
#include "morvane/sstable/sstable_error.h"
#include "morvane/sstable/sstable_index.h"
#include "morvane/sstable/streamer.h"
#include "morvane/sstable/value_codec.h"
#include "morvane/sstable/writer.h"

namespace morvane::sstable {

// The answer of term_ord_or_next: the key's ordinal when found, otherwise the
// ordinal of the first larger key (the number of keys when there is none).
class TermOrdHit {
 public:
  static TermOrdHit found(TermOrdinal ord) { return TermOrdHit(true, ord); }
  static TermOrdHit not_found(TermOrdinal ord) { return TermOrdHit(false, ord); }

  bool is_found() const { return found_; }
  TermOrdinal ord() const { return ord_; }

  friend bool operator==(const TermOrdHit&, const TermOrdHit&) = default;

 private:
  TermOrdHit(bool found, TermOrdinal ord) : found_(found), ord_(ord) {}
  bool found_;
  TermOrdinal ord_;
};

template <class S>
class Dictionary {
 public:
  using Value = typename S::Value;
  using ValueReader = typename S::ValueReader;

  // Opens the table in `file`. Failures: see open_sstable (footer too short,
  // unsupported version, "SSTable corruption", read errors).
  static Result<Dictionary, IoError> open(const FileSlice& file) {
    MORVANE_ASSIGN_OR_RETURN(OpenedSSTable table, open_sstable(file));
    return Dictionary(std::move(table));
  }
  static Result<Dictionary, IoError> from_bytes(OwnedBytes bytes) {
    return open(FileSlice(std::move(bytes)));
  }
  // A table with no key.
  static Dictionary empty() {
    std::vector<uint8_t> bytes;
    VecWriter out(bytes);
    Writer<S> writer(out);
    // Writing to memory cannot fail, and an empty table always opens.
    (void)writer.finish();
    return std::move(from_bytes(OwnedBytes::from_vector(std::move(bytes)))).value();
  }

  // Number of keys, from the footer.
  uint64_t num_terms() const { return table_.num_terms; }
  const SSTableIndex& index() const { return *table_.index; }

  // Address of the first block whose index key is >= key; none when key is
  // beyond every index key. Failures: a damaged index.
  Result<std::optional<BlockAddr>, IoError> get_block_with_key(std::span<const uint8_t> key) const {
    return table_.index->get_block_with_key(key);
  }
  // Number of the block holding ordinal `ord`.
  uint64_t locate_with_ord(TermOrdinal ord) const { return table_.index->locate_with_ord(ord); }

  // A reader positioned before the first key of the block at `addr`, over
  // that block's bytes only. Failures: an address outside the block area
  // ("SSTable corruption"), read errors.
  Result<DeltaReader<ValueReader>, IoError> delta_reader_for_block(const BlockAddr& addr) const {
    MORVANE_ASSIGN_OR_RETURN(OwnedBytes bytes, read_block_range(table_.blocks, addr.byte_range));
    return DeltaReader<ValueReader>(BlockReader(std::move(bytes)));
  }

  // The value of `key`, or none when the table does not hold it. Failures:
  // damaged data.
  Result<std::optional<Value>, IoError> get(std::span<const uint8_t> key) const {
    std::optional<Value> value;
    MORVANE_ASSIGN_OR_RETURN(const TermOrdHit hit, seek_key(key, &value));
    (void)hit;
    return value;
  }
  Result<std::optional<Value>, IoError> get(std::string_view key) const { return get(key_bytes(key)); }

  // The ordinal of `key`, or none when the table does not hold it.
  Result<std::optional<TermOrdinal>, IoError> term_ord(std::span<const uint8_t> key) const {
    MORVANE_ASSIGN_OR_RETURN(const TermOrdHit hit, seek_key(key, nullptr));
    return hit.is_found() ? std::optional<TermOrdinal>(hit.ord()) : std::nullopt;
  }
  Result<std::optional<TermOrdinal>, IoError> term_ord(std::string_view key) const {
    return term_ord(key_bytes(key));
  }

  // found(ordinal of key), or not_found(ordinal of the first larger key, or
  // num_terms() when there is none). Failures: damaged data.
  Result<TermOrdHit, IoError> term_ord_or_next(std::span<const uint8_t> key) const {
    return seek_key(key, nullptr);
  }
  Result<TermOrdHit, IoError> term_ord_or_next(std::string_view key) const {
    return term_ord_or_next(key_bytes(key));
  }

  // Turns key bounds into ordinal bounds selecting the same keys:
  // lower inclusive k -> inclusive(ordinal or next); lower exclusive k ->
  // exclusive(ordinal) when k exists, else inclusive(next); upper inclusive
  // k -> inclusive(ordinal) when k exists, else exclusive(next); upper
  // exclusive k -> exclusive(ordinal or next); unbounded stays unbounded.
  Result<std::pair<OrdBound, OrdBound>, IoError> term_bounds_to_ord(const KeyBound& lower,
                                                                    const KeyBound& upper) const {
    OrdBound lower_ord = OrdBound::unbounded();
    OrdBound upper_ord = OrdBound::unbounded();
    if (!lower.is_unbounded()) {
      MORVANE_ASSIGN_OR_RETURN(const TermOrdHit hit, term_ord_or_next(lower.value()));
      lower_ord = lower.kind() == BoundKind::Excluded && hit.is_found()
                      ? OrdBound::excluded(hit.ord())
                      : OrdBound::included(hit.ord());
    }
    if (!upper.is_unbounded()) {
      MORVANE_ASSIGN_OR_RETURN(const TermOrdHit hit, term_ord_or_next(upper.value()));
      upper_ord = upper.kind() == BoundKind::Included && hit.is_found()
                      ? OrdBound::included(hit.ord())
                      : OrdBound::excluded(hit.ord());
    }
    return std::make_pair(std::move(lower_ord), std::move(upper_ord));
  }

  // Replaces `key` with the key of ordinal `ord`; false (key unchanged) when
  // ord >= num_terms(). Failures: damaged data.
  Result<bool, IoError> ord_to_term(TermOrdinal ord, std::vector<uint8_t>& key) const {
    std::optional<DeltaReader<ValueReader>> reader;
    MORVANE_ASSIGN_OR_RETURN(const bool found, seek_ord(ord, reader));
    if (found) key.assign(reader->key().begin(), reader->key().end());
    return found;
  }

  // The value of the key of ordinal `ord`; none when ord >= num_terms().
  Result<std::optional<Value>, IoError> term_info_from_ord(TermOrdinal ord) const {
    std::optional<DeltaReader<ValueReader>> reader;
    MORVANE_ASSIGN_OR_RETURN(const bool found, seek_ord(ord, reader));
    if (!found) return std::optional<Value>();
    return std::optional<Value>(reader->value());
  }

  // A builder of streams over all keys.
  StreamerBuilder<S> range() const { return StreamerBuilder<S>(table_, fst::AlwaysMatch{}); }
  // A builder of streams over the keys accepted by `automaton`.
  template <fst::Automaton A>
  StreamerBuilder<S, A> search(A automaton) const {
    return StreamerBuilder<S, A>(table_, std::move(automaton));
  }
  // A stream over all keys.
  Result<Streamer<S>, IoError> stream() const { return range().into_stream(); }

 private:
  explicit Dictionary(OpenedSSTable table) : table_(std::move(table)) {}

  // Walks the block that may hold `key`; fills `value` when found.
  Result<TermOrdHit, IoError> seek_key(std::span<const uint8_t> key,
                                       std::optional<Value>* value) const {
    MORVANE_ASSIGN_OR_RETURN(const std::optional<BlockAddr> addr, get_block_with_key(key));
    if (!addr) return TermOrdHit::not_found(num_terms());
    MORVANE_ASSIGN_OR_RETURN(DeltaReader<ValueReader> reader, delta_reader_for_block(*addr));
    TermOrdinal ord = addr->first_ordinal;
    // While the keys read so far are below `key`, `matched` is the length of
    // the prefix the last of them shares with it. A key that keeps more of
    // its predecessor than that is below `key` too, and one that keeps less
    // is above it: only a key keeping exactly `matched` bytes is compared.
    size_t matched = 0;
    while (true) {
      if (!reader.next()) {
        if (reader.error()) return Err(*reader.error());
        // Past the block's last key but below its index key: the answer is
        // the first key of the next block.
        return TermOrdHit::not_found(ord);
      }
      const size_t keep = reader.keep();
      if (keep > matched) {
        ++ord;
        continue;
      }
      if (keep < matched) return TermOrdHit::not_found(ord);
      const std::span<const uint8_t> current = reader.key();
      size_t m = keep;
      while (m < current.size() && m < key.size() && current[m] == key[m]) ++m;
      if (m == current.size() && m == key.size()) {
        if (value != nullptr) *value = reader.value();
        return TermOrdHit::found(ord);
      }
      if (m == key.size() || (m < current.size() && current[m] > key[m])) {
        return TermOrdHit::not_found(ord);
      }
      matched = m;
      ++ord;
    }
  }

  // Positions `reader` on the key of ordinal `ord`; false when there is none.
  Result<bool, IoError> seek_ord(TermOrdinal ord,
                                 std::optional<DeltaReader<ValueReader>>& reader) const {
    if (ord >= num_terms()) return false;
    const std::optional<BlockAddr> addr = table_.index->get_block(locate_with_ord(ord));
    if (!addr) return Err(sstable_corruption());
    if (addr->first_ordinal > ord) return Err(sstable_corruption());
    MORVANE_ASSIGN_OR_RETURN(DeltaReader<ValueReader> block, delta_reader_for_block(*addr));
    reader.emplace(std::move(block));
    for (TermOrdinal current = addr->first_ordinal;; ++current) {
      if (!reader->next()) {
        if (reader->error()) return Err(*reader->error());
        return false;
      }
      if (current == ord) return true;
    }
  }

  OpenedSSTable table_;
};

}  // namespace morvane::sstable
