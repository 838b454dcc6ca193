// FST and term dictionary over 1,000,000 word-like terms: build throughput
// (keys per second), point lookups (ns per get, present and absent keys),
// full streams (ns per streamed key), prefix searches, and term dictionary
// lookups of TermInfos.
//
// Terms come from the seeded syllable vocabulary of bench_vocabulary.h,
// sometimes followed by digits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_vocabulary.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/write.h"
#include "morvane/fst/builder.h"
#include "morvane/fst/fst.h"
#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/term_dictionary_builder.h"
#include "morvane/test_util/prefix_automaton.h"

namespace {

using morvane::OwnedBytes;
using morvane::VecWriter;
namespace fst = morvane::fst;
namespace termdict = morvane::termdict;

constexpr size_t NUM_TERMS = 1000000;

// NUM_TERMS distinct terms, sorted.
const std::vector<std::string>& terms() {
  // A function-local static, built on first call and shared by every benchmark in the program, so
  // generating the terms stays outside every timed loop.
  static const std::vector<std::string> sorted =
      bench_vocabulary::sorted_words({.num_terms = NUM_TERMS, .seed = 20240601, .digit_suffixes = true});
  return sorted;
}

std::vector<uint8_t> build_fst_bytes(const std::vector<std::string>& keys) {
  std::vector<uint8_t> out;
  VecWriter writer(out);
  auto builder = fst::Builder::create(writer);
  // Each key's value is its position in the sorted list, so the first term maps to 0 and the last
  // to NUM_TERMS - 1.
  uint64_t ord = 0;
  for (const std::string& key : keys) (void)builder->insert(key, ord++);
  (void)builder->finish();
  return out;
}

const fst::Fst& shared_fst() {
  static const fst::Fst fst =
      fst::Fst::open(OwnedBytes::from_vector(build_fst_bytes(terms()))).value();
  return fst;
}

std::vector<uint8_t> build_dictionary_bytes(const std::vector<std::string>& keys) {
  std::vector<uint8_t> out;
  VecWriter writer(out);
  auto builder = termdict::TermDictionaryBuilder::create(writer);
  uint64_t postings = 0;
  uint64_t positions = 0;
  std::mt19937_64 rng(5);
  for (const std::string& key : keys) {
    // doc_freq falls in 1..50; for doc_freq 3 the term gets a 7-byte postings range and a 9-byte
    // positions range.
    const uint64_t doc_freq = 1 + rng() % 50;
    const uint64_t postings_len = 1 + doc_freq * 2;
    const uint64_t positions_len = doc_freq * 3;
    termdict::TermInfo info{static_cast<uint32_t>(doc_freq),
                            {postings, postings + postings_len},
                            {positions, positions + positions_len}};
    // The offsets advance by each range's length, so the ranges of consecutive terms lie end to
    // end with no gaps or overlaps.
    postings += postings_len;
    positions += positions_len;
    (void)builder->insert(key, info);
  }
  (void)std::move(*builder).finish();
  return out;
}

const termdict::TermDictionary& shared_dictionary() {
  static const termdict::TermDictionary dictionary =
      termdict::TermDictionary::open(OwnedBytes::from_vector(build_dictionary_bytes(terms())))
          .value();
  return dictionary;
}

// Lookup keys in a scrambled order, so each get is an independent walk.
std::vector<std::string> probes(bool present) {
  const std::vector<std::string>& all = terms();
  // Distinct seeds for present and absent probes, so the two sets start from different terms.
  std::mt19937_64 rng(present ? 3 : 4);
  std::vector<std::string> out;
  out.reserve(100000);
  for (size_t i = 0; i < 100000; ++i) {
    // Terms are drawn with replacement, so a probe list can repeat a key.
    std::string key = all[rng() % all.size()];
    // Appending byte 0x01 makes the lookup follow a real term's entire path before it needs one
    // more byte.
    if (!present) key += "\x01";
    out.push_back(std::move(key));
  }
  return out;
}

void BM_FstBuild(benchmark::State& state) {
  const std::vector<std::string>& keys = terms();
  // Holds the size from the last iteration; every iteration builds from the same keys, so it is
  // reported once as counters.
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out = build_fst_bytes(keys);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
  state.counters["fst_bytes"] = static_cast<double>(bytes);
  state.counters["bytes_per_key"] = static_cast<double>(bytes) / keys.size();
}

void BM_FstGet(benchmark::State& state) {
  // Arg 1 looks up present keys, arg 0 the suffixed ones.
  const bool present = state.range(0) != 0;
  const fst::Fst& fst = shared_fst();
  const std::vector<std::string> keys = probes(present);
  for (auto _ : state) {
    uint64_t sum = 0;
    // Keys not found contribute 0 through value_or, so the absent run sums to zero.
    for (const std::string& key : keys) sum += fst.get(key).value().value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

void BM_FstStream(benchmark::State& state) {
  const fst::Fst& fst = shared_fst();
  uint64_t count = 0;
  for (auto _ : state) {
    // Reset each iteration, so after the loop count is the number of keys in one full stream and
    // the item count is iterations times that.
    count = 0;
    auto stream = fst.stream();
    while (stream.advance()) {
      // Passing the key's data to DoNotOptimize keeps each streamed key from being optimized away.
      benchmark::DoNotOptimize(stream.key().data());
      ++count;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// Prefix search through an automaton: the stream prunes every subtree off
// the prefix, so the cost follows the matches, not the dictionary size.
void BM_FstPrefixSearch(benchmark::State& state) {
  const fst::Fst& fst = shared_fst();
  const char* prefixes[] = {"st", "ka", "pre", "th", "qua", "bea"};
  uint64_t count = 0;
  for (auto _ : state) {
    // Reset each iteration, so count is the total matches of all six prefixes in one pass.
    count = 0;
    for (const char* prefix : prefixes) {
      auto stream = fst.search(morvane::test_util::PrefixAutomaton(prefix)).into_stream();
      while (stream.advance()) ++count;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  // Reports the total matches across all six prefixes for one iteration.
  state.counters["matches"] = static_cast<double>(count);
}

void BM_TermDictionaryBuild(benchmark::State& state) {
  const std::vector<std::string>& keys = terms();
  for (auto _ : state) {
    std::vector<uint8_t> out = build_dictionary_bytes(keys);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

void BM_TermDictionaryGet(benchmark::State& state) {
  const termdict::TermDictionary& dictionary = shared_dictionary();
  const std::vector<std::string> keys = probes(true);
  for (auto _ : state) {
    uint64_t sum = 0;
    // The probes come from probes(true), so each key is present and the pointer returned by
    // value() is dereferenced without a check.
    for (const std::string& key : keys) sum += dictionary.get(key).value()->doc_freq;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

void BM_TermDictionaryStream(benchmark::State& state) {
  const termdict::TermDictionary& dictionary = shared_dictionary();
  uint64_t count = 0;
  for (auto _ : state) {
    count = 0;
    uint64_t sum = 0;
    auto streamer = dictionary.stream();
    while (streamer.advance()) {
      // Reading doc_freq makes every streamed TermInfo be decoded, not just its key.
      sum += streamer.value().doc_freq;
      ++count;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

BENCHMARK(BM_FstBuild)->Unit(benchmark::kMillisecond);
// Arg(1) registers the present-key run, Arg(0) the absent-key run.
BENCHMARK(BM_FstGet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FstStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FstPrefixSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TermDictionaryBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TermDictionaryGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TermDictionaryStream)->Unit(benchmark::kMillisecond);

}  // namespace
