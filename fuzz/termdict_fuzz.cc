// Fuzz target: the term dictionary (FST plus term info store). The input is
// one field's section of a ".term" file. The dictionary is streamed in full,
// in a key range and through a prefix automaton; the streamed keys and a few
// made-up ones are looked up by key and by ordinal. Every walk is bounded by
// the number of terms the dictionary claims.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/termdict/term_dictionary.h"
#include "morvane/test_util/prefix_automaton.h"

namespace {

using morvane::termdict::TermDictionary;

constexpr size_t MAX_LOOKUPS = 64;

template <class S>
void exhaust(S& streamer, uint64_t num_terms, std::vector<std::vector<uint8_t>>* keys) {
  uint64_t count = 0;
  while (streamer.advance()) {
    ++count;
    FUZZ_CHECK(count <= num_terms);
    if (keys != nullptr && keys->size() < MAX_LOOKUPS) {
      keys->emplace_back(streamer.key().begin(), streamer.key().end());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto dictionary =
      TermDictionary::open(morvane::OwnedBytes::from_vector(std::vector<uint8_t>(data, data + size)));
  if (!dictionary) return 0;
  const uint64_t num_terms = dictionary->num_terms();

  std::vector<std::vector<uint8_t>> keys;
  auto all = dictionary->stream();
  exhaust(all, num_terms, &keys);

  keys.push_back({});
  keys.push_back({0xFF, 0xFF});
  if (!keys.empty() && !keys.front().empty()) {
    std::vector<uint8_t> next = keys.front();
    next.back() += 1;
    keys.push_back(next);
  }
  for (const auto& key : keys) {
    (void)dictionary->get(key);
    auto ord = dictionary->term_ord(key);
    if (ord && ord->has_value()) (void)dictionary->term_info_from_ord(**ord);
  }
  for (uint64_t ord : {uint64_t{0}, num_terms / 2, num_terms, num_terms + 1}) {
    (void)dictionary->term_info_from_ord(ord);
  }

  if (keys.size() > 3) {
    const std::vector<uint8_t>& low = keys[keys.size() / 4];
    const std::vector<uint8_t>& high = keys[keys.size() / 2];
    auto ranged = dictionary->range().ge(low).lt(high).into_stream();
    exhaust(ranged, num_terms, nullptr);
    const std::string prefix(low.begin(), low.begin() + std::min<size_t>(low.size(), 2));
    auto filtered =
        dictionary->search(morvane::test_util::PrefixAutomaton(prefix)).gt(low).into_stream();
    exhaust(filtered, num_terms, nullptr);
  }
  return 0;
}
