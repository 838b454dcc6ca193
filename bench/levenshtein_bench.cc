// Levenshtein automata: creating a builder (the text-independent table),
// building the automaton of a 10-character word from a cached builder, and
// fuzzy enumeration of a 1,000,000-term dictionary at distances 1 and 2.
//
// Terms come from the seeded syllable vocabulary of bench_vocabulary.h.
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
#include "morvane/levenshtein/builder_cache.h"
#include "morvane/levenshtein/levenshtein_automaton_builder.h"
#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/term_dictionary_builder.h"

namespace {

using morvane::OwnedBytes;
using morvane::VecWriter;
using morvane::levenshtein::LevenshteinAutomatonBuilder;
using morvane::levenshtein::LevenshteinDfa;
using morvane::levenshtein::levenshtein_builder;
namespace termdict = morvane::termdict;

constexpr size_t NUM_TERMS = 1000000;
constexpr const char* WORD = "levenshtei";

// NUM_TERMS distinct terms, sorted.
const std::vector<std::string>& terms() {
  static const std::vector<std::string> sorted =
      bench_vocabulary::sorted_words({.num_terms = NUM_TERMS, .seed = 20261215});
  return sorted;
}

const termdict::TermDictionary& dictionary() {
  static const termdict::TermDictionary dict = bench_vocabulary::term_dictionary(terms());
  return dict;
}

// Query words: dictionary terms of 6 to 12 bytes picked with a fixed seed.
const std::vector<std::string>& queries() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> picked;
    std::mt19937_64 rng(99);
    while (picked.size() < 32) {
      const std::string& t = terms()[rng() % terms().size()];
      if (t.size() >= 6 && t.size() <= 12) picked.push_back(t);
    }
    return picked;
  }();
  return out;
}

void BM_BuilderCreation(benchmark::State& state) {
  const bool transposition = state.range(0) != 0;
  for (auto _ : state) {
    LevenshteinAutomatonBuilder builder(2, transposition);
    benchmark::DoNotOptimize(builder.table().num_states());
  }
}
BENCHMARK(BM_BuilderCreation)->ArgName("transposition")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BuildDfa10Chars(benchmark::State& state) {
  const auto& builder = levenshtein_builder(2, state.range(0) != 0);
  const bool prefix = state.range(1) != 0;
  uint32_t states = 0;
  for (auto _ : state) {
    const LevenshteinDfa dfa = prefix ? builder.build_prefix_dfa(WORD) : builder.build_dfa(WORD);
    states = dfa.num_rows();
    benchmark::DoNotOptimize(states);
  }
  state.counters["table_rows"] = states;
}
BENCHMARK(BM_BuildDfa10Chars)
    ->ArgNames({"transposition", "prefix"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// One query per iteration (cycling through 32 words): build the automaton
// from the cached builder and stream every matching term.
void BM_FuzzyEnumeration1M(benchmark::State& state) {
  const auto distance = static_cast<uint8_t>(state.range(0));
  const auto& builder = levenshtein_builder(distance, true);
  const termdict::TermDictionary& dict = dictionary();
  const std::vector<std::string>& words = queries();
  size_t next = 0;
  uint64_t matches = 0;
  uint64_t queries_run = 0;
  for (auto _ : state) {
    const LevenshteinDfa dfa = builder.build_dfa(words[next++ % words.size()]);
    auto stream = dict.search(dfa).into_stream();
    while (stream.advance()) ++matches;
    ++queries_run;
  }
  state.counters["matches_per_query"] =
      static_cast<double>(matches) / static_cast<double>(std::max<uint64_t>(queries_run, 1));
}
BENCHMARK(BM_FuzzyEnumeration1M)->ArgName("distance")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
