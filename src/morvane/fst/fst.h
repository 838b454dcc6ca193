// Fst: a read-only FST over zero-copy bytes, mapping byte-string
// keys to u64 values, with point lookups and ordered streams.
//
// Byte layout: see node.h. Opening validates the header and footer (length,
// version, root address, key count) and the root node; every node read
// afterwards is bounds-checked, so damaged bytes give a Corrupt error or, at
// worst, a wrong answer. Cheap to copy (it co-owns the bytes); immutable, so
// one Fst may be queried from any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/fst/automaton.h"
#include "morvane/fst/fst_data.h"
#include "morvane/fst/fst_error.h"
#include "morvane/fst/stream.h"

namespace morvane::fst {

class Fst {
 public:
  // Opens the FST in `bytes` (no copy). Failures: Format when the bytes are
  // shorter than 32, when a root address of 0 comes with another length or
  // with more than one key, or when the root address or root node is
  // impossible; Version when the version is neither 1 nor 2.
  static Result<Fst, FstError> open(OwnedBytes bytes);

  // The value of `key`, or nothing when the FST does not hold it. Failures:
  // Corrupt when a node on the key's path is damaged.
  Result<std::optional<uint64_t>, FstError> get(std::span<const uint8_t> key) const;
  Result<std::optional<uint64_t>, FstError> get(std::string_view key) const {
    return get(key_bytes(key));
  }

  // Number of keys, from the footer.
  uint64_t num_keys() const { return data_.num_keys; }
  uint64_t version() const { return data_.version; }
  uint64_t fst_type() const { return data_.fst_type; }
  uint64_t root_addr() const { return data_.root_addr; }
  const OwnedBytes& as_bytes() const { return data_.bytes; }
  const FstData& data() const { return data_; }

  // A stream builder over all keys (set bounds, then into_stream()).
  StreamBuilder<AlwaysMatch> range() const { return StreamBuilder<AlwaysMatch>(data_, {}); }
  // A stream builder over the keys accepted by `automaton`.
  template <Automaton A>
  StreamBuilder<A> search(A automaton) const {
    return StreamBuilder<A>(data_, std::move(automaton));
  }
  // A stream over all keys.
  Stream<AlwaysMatch> stream() const { return range().into_stream(); }

 private:
  explicit Fst(FstData data) : data_(std::move(data)) {}

  FstData data_;
};

}  // namespace morvane::fst
