// Sorted string table lookups over about 1,000,000 realistic keys (the
// dictionary of a string column): key to ordinal, ordinal to key, value by
// key (range table), a full scan, and building the table.
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/write.h"
#include "morvane/sstable/dictionary.h"
#include "morvane/sstable/writer.h"

namespace {

using morvane::ByteRange;
using morvane::OwnedBytes;
using morvane::TermOrdinal;
using morvane::VecWriter;
using morvane::sstable::Dictionary;
using morvane::sstable::RangeSSTable;
using morvane::sstable::Void;
using morvane::sstable::VoidSSTable;
using morvane::sstable::Writer;

// Keys are generated until this many distinct ones exist, and random_indexes draws query positions
// from [0, NUM_KEYS), so every query index names a stored key.
constexpr size_t NUM_KEYS = 1'000'000;
// 16,384 query positions are drawn before timing, and each loop cycles through them with i++ %
// NUM_QUERIES, so random number generation stays out of the timed work.
constexpr size_t NUM_QUERIES = 1 << 14;

// Deterministic keys shaped like the values of a string column: a category
// path of pseudo-words, then an item name, sometimes with a number.
std::vector<std::string> make_keys() {
  static const char* const SYLLABLES[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "bel",
                                          "cor", "dan", "fen", "gar", "hil", "jor", "kel", "lun",
                                          "mar", "nor", "pel", "quin", "ros", "sel", "tam", "ul",
                                          "ver", "wen", "xo", "yar", "zed"};
  constexpr size_t N_SYLLABLES = sizeof(SYLLABLES) / sizeof(SYLLABLES[0]);
  // The fixed seed gives the same million keys on every run, so results from different runs
  // compare.
  std::mt19937_64 rng(1234);
  auto word = [&](size_t min_syllables, size_t max_syllables) {
    std::string w;
    // The syllable count is uniform over the inclusive range: word(2, 4) takes 2 + rng() % 3, that
    // is 2, 3 or 4 syllables.
    const size_t n = min_syllables + rng() % (max_syllables - min_syllables + 1);
    for (size_t i = 0; i < n; ++i) w += SYLLABLES[rng() % N_SYLLABLES];
    return w;
  };
  std::vector<std::string> categories;
  // 200 shared prefixes of the form word/word/, so many keys share long leading bytes, as the
  // values of a real string column would.
  for (int i = 0; i < 200; ++i) categories.push_back(word(2, 3) + "/" + word(1, 3) + "/");
  // The set drops duplicate keys and keeps the rest in ascending order, the order in which
  // build_void and range_dict feed them to the writer.
  std::set<std::string> keys;
  // A duplicate insert leaves the size unchanged, so the loop runs until exactly NUM_KEYS distinct
  // keys exist.
  while (keys.size() < NUM_KEYS) {
    std::string key = categories[rng() % categories.size()] + word(2, 4);
    // About one key in three gets a suffix such as "-4711", with the number in 0..9999.
    if (rng() % 3 == 0) {
      key += '-';
      key += std::to_string(rng() % 10000);
    }
    keys.insert(std::move(key));
  }
  return std::vector<std::string>(keys.begin(), keys.end());
}

// The function-local static builds the keys once, on first use, outside any timed loop.
const std::vector<std::string>& keys() {
  static const std::vector<std::string> k = make_keys();
  return k;
}

// Each key gets an empty Void value, so the table holds only keys and their ordinals; the results
// of insert and finish are discarded.
std::vector<uint8_t> build_void() {
  std::vector<uint8_t> bytes;
  VecWriter out(bytes);
  Writer<VoidSSTable> writer(out);
  for (const std::string& key : keys()) (void)writer.insert(key, Void{});
  (void)writer.finish();
  return bytes;
}

// Built once and shared by every benchmark that reads the key-only table.
const Dictionary<VoidSSTable>& void_dict() {
  static const Dictionary<VoidSSTable> dict =
      Dictionary<VoidSSTable>::from_bytes(OwnedBytes::from_vector(build_void())).value();
  return dict;
}

const Dictionary<RangeSSTable>& range_dict() {
  static const Dictionary<RangeSSTable> dict = [] {
    std::vector<uint8_t> bytes;
    VecWriter out(bytes);
    Writer<RangeSSTable> writer(out);
    size_t offset = 0;
    for (const std::string& key : keys()) {
      // Value lengths run from 8 to 104 bytes and the ranges are laid end to end: a first key of
      // 20 bytes gets [0, 28), and the next range starts at 28.
      const size_t len = 8 + key.size() % 97;
      (void)writer.insert(key, ByteRange{offset, offset + len});
      offset += len;
    }
    (void)writer.finish();
    return Dictionary<RangeSSTable>::from_bytes(OwnedBytes::from_vector(std::move(bytes))).value();
  }();
  return dict;
}

// Each benchmark passes its own seed, so their query sets differ; positions may repeat within a
// set.
std::vector<size_t> random_indexes(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<size_t> out(NUM_QUERIES);
  for (size_t& i : out) i = rng() % NUM_KEYS;
  return out;
}

void BM_TermOrdExisting(benchmark::State& state) {
  const auto& dict = void_dict();
  const auto queries = random_indexes(1);
  size_t i = 0;
  for (auto _ : state) {
    auto ord = dict.term_ord(keys()[queries[i++ % NUM_QUERIES]]);
    benchmark::DoNotOptimize(ord);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// No generated key contains '~', so appending it gives a string that is never a key, and every
// lookup takes the not-found path.
void BM_TermOrdMissing(benchmark::State& state) {
  const auto& dict = void_dict();
  std::vector<std::string> missing;
  for (size_t i : random_indexes(2)) missing.push_back(keys()[i] + "~");
  size_t i = 0;
  for (auto _ : state) {
    auto hit = dict.term_ord_or_next(missing[i++ % NUM_QUERIES]);
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_OrdToTerm(benchmark::State& state) {
  const auto& dict = void_dict();
  const auto queries = random_indexes(3);
  std::vector<uint8_t> key;
  size_t i = 0;
  for (auto _ : state) {
    // The ordinals are query positions in [0, NUM_KEYS), and the same output buffer is reused
    // across calls.
    auto found = dict.ord_to_term(static_cast<TermOrdinal>(queries[i++ % NUM_QUERIES]), key);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RangeGet(benchmark::State& state) {
  const auto& dict = range_dict();
  const auto queries = random_indexes(4);
  size_t i = 0;
  for (auto _ : state) {
    auto value = dict.get(keys()[queries[i++ % NUM_QUERIES]]);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_StreamAll(benchmark::State& state) {
  const auto& dict = void_dict();
  for (auto _ : state) {
    // Each iteration opens a new stream and walks every entry, so one iteration is one full scan.
    auto stream = dict.stream().value();
    size_t n = 0;
    while (stream.advance().value()) ++n;
    benchmark::DoNotOptimize(n);
  }
  // One iteration handles all NUM_KEYS entries, so items per second counts entries scanned.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * NUM_KEYS));
}

void BM_Build(benchmark::State& state) {
  (void)keys();
  size_t len = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> bytes = build_void();
    len = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  // The size of the last table built, reported next to the build time.
  state.counters["table_bytes"] = static_cast<double>(len);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * NUM_KEYS));
}

BENCHMARK(BM_TermOrdExisting);
BENCHMARK(BM_TermOrdMissing);
BENCHMARK(BM_OrdToTerm);
BENCHMARK(BM_RangeGet);
BENCHMARK(BM_StreamAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

}  // namespace
