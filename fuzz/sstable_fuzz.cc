// Fuzz target: the sorted string table. The input is a whole table; it is
// opened both as a table of byte ranges (the columnar file's column index)
// and as a table of keys alone (string and bytes column dictionaries). Each
// opened table is streamed in full and in a key range, and the streamed keys
// and ordinals are looked up.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/sstable/dictionary.h"

namespace {

using morvane::sstable::Dictionary;

constexpr size_t MAX_LOOKUPS = 64;
// Keys streamed at most; zstd blocks can hold many keys per input byte.
constexpr uint64_t MAX_STREAMED = 1 << 18;

template <class S>
void exercise(const std::vector<uint8_t>& bytes) {
  auto dictionary = Dictionary<S>::from_bytes(morvane::OwnedBytes::from_vector(bytes));
  if (!dictionary) return;
  const uint64_t num_terms = dictionary->num_terms();

  std::vector<std::vector<uint8_t>> keys;
  auto stream = dictionary->stream();
  if (stream) {
    for (uint64_t n = 0; n < MAX_STREAMED; ++n) {
      auto more = stream->advance();
      if (!more || !*more) break;
      if (keys.size() < MAX_LOOKUPS) keys.emplace_back(stream->key().begin(), stream->key().end());
      (void)stream->value();
    }
  }
  keys.push_back({});
  keys.push_back({0xFF, 0xFF, 0xFF});
  for (const auto& key : keys) {
    (void)dictionary->get(key);
    (void)dictionary->term_ord(key);
    (void)dictionary->term_ord_or_next(key);
  }
  std::vector<uint8_t> key;
  for (uint64_t ord : {uint64_t{0}, uint64_t{1}, num_terms / 2, num_terms - 1, num_terms,
                       num_terms + 1}) {
    (void)dictionary->ord_to_term(ord, key);
    (void)dictionary->term_info_from_ord(ord);
  }
  if (keys.size() > 3) {
    auto ranged = dictionary->range().ge(keys[1]).lt(keys[keys.size() / 2]).into_stream();
    if (ranged) {
      for (uint64_t n = 0; n < MAX_STREAMED; ++n) {
        auto more = ranged->advance();
        if (!more || !*more) break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  exercise<morvane::sstable::RangeSSTable>(bytes);
  exercise<morvane::sstable::VoidSSTable>(bytes);
  return 0;
}
