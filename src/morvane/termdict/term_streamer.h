// TermStreamer and TermStreamerBuilder: ordered iteration over the terms of a
// TermDictionary with their ordinals and TermInfos, restricted by key bounds
// and an fst::Automaton.
//
// A streamer co-owns the dictionary's bytes, so it may outlive the
// TermDictionary it came from. Single owner; distinct streamers over one
// dictionary may run on different threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "morvane/common/io_error.h"
#include "morvane/fst/automaton.h"
#include "morvane/fst/stream.h"
#include "morvane/termdict/term_info.h"
#include "morvane/termdict/term_info_store.h"

namespace morvane::termdict {

template <fst::Automaton A = fst::AlwaysMatch>
class TermStreamer {
 public:
  TermStreamer(fst::Stream<A> stream, TermInfoStore store)
      : stream_(std::move(stream)), store_(std::move(store)) {}

  // Moves to the next term in increasing byte order and loads its TermInfo.
  // A new streamer stands before its first term. Returns false at the end,
  // and when damaged bytes stop the stream (error() is then set).
  bool advance() {
    if (error_) return false;
    if (!stream_.advance()) {
      if (stream_.error()) {
        error_ = IoError::invalid_data("Fst data is corrupted: " + stream_.error()->message());
      }
      return false;
    }
    term_ord_ = stream_.value();
    auto info = store_.get(term_ord_);
    if (!info) {
      error_ = std::move(info).error();
      return false;
    }
    term_info_ = *info;
    return true;
  }

  // The current term's bytes, valid until the next advance(). Requires: the
  // last advance() returned true (same for term_ord() and value()).
  std::span<const uint8_t> key() const { return stream_.key(); }
  TermOrdinal term_ord() const { return term_ord_; }
  const TermInfo& value() const { return term_info_; }

  const std::optional<IoError>& error() const { return error_; }

 private:
  fst::Stream<A> stream_;
  TermInfoStore store_;
  TermOrdinal term_ord_ = 0;
  TermInfo term_info_;
  std::optional<IoError> error_;
};

// Collects bounds (both unbounded by default); into_stream() builds the
// streamer. The setters replace the bound they name.
template <fst::Automaton A = fst::AlwaysMatch>
class TermStreamerBuilder {
 public:
  TermStreamerBuilder(fst::StreamBuilder<A> builder, TermInfoStore store)
      : builder_(std::move(builder)), store_(std::move(store)) {}

  // Terms >= key, > key, <= key, < key.
  TermStreamerBuilder& ge(std::span<const uint8_t> key) {
    builder_.ge(key);
    return *this;
  }
  TermStreamerBuilder& gt(std::span<const uint8_t> key) {
    builder_.gt(key);
    return *this;
  }
  TermStreamerBuilder& le(std::span<const uint8_t> key) {
    builder_.le(key);
    return *this;
  }
  TermStreamerBuilder& lt(std::span<const uint8_t> key) {
    builder_.lt(key);
    return *this;
  }
  TermStreamerBuilder& ge(std::string_view key) {
    builder_.ge(key);
    return *this;
  }
  TermStreamerBuilder& gt(std::string_view key) {
    builder_.gt(key);
    return *this;
  }
  TermStreamerBuilder& le(std::string_view key) {
    builder_.le(key);
    return *this;
  }
  TermStreamerBuilder& lt(std::string_view key) {
    builder_.lt(key);
    return *this;
  }
  TermStreamerBuilder& lower(fst::KeyBound bound) {
    builder_.lower(std::move(bound));
    return *this;
  }
  TermStreamerBuilder& upper(fst::KeyBound bound) {
    builder_.upper(std::move(bound));
    return *this;
  }

  // A streamer before the first term within the bounds accepted by the
  // automaton. The builder stays usable.
  TermStreamer<A> into_stream() const { return TermStreamer<A>(builder_.into_stream(), store_); }

 private:
  fst::StreamBuilder<A> builder_;
  TermInfoStore store_;
};

}  // namespace morvane::termdict
