// Regular-expression automata: compile time (parse, byte program, DFA) for
// typical query patterns, and enumeration of a 1,000,000-term dictionary
// through the automaton for a selective and a broad pattern.
//
// Terms come from the seeded syllable vocabulary of bench_vocabulary.h, with
// accented vowels so that some patterns meet multi-byte characters.
#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_vocabulary.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/write.h"
#include "morvane/regex/regex.h"
#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/term_dictionary_builder.h"

namespace {

namespace regex = morvane::regex;
namespace termdict = morvane::termdict;

constexpr size_t NUM_TERMS = 1000000;

const termdict::TermDictionary& dictionary() {
  static const termdict::TermDictionary dict = bench_vocabulary::term_dictionary(
      bench_vocabulary::sorted_words({.num_terms = NUM_TERMS, .seed = 99, .accented = true}));
  return dict;
}

const char* const COMPILE_PATTERNS[] = {
    "hello", "qu[a-z]*st", "(?i)colou?r", "[a-z]{2,5}ing", "\\p{Greek}+", "\\w+", "prefix.*",
};

void BM_Compile(benchmark::State& state) {
  const char* pattern = COMPILE_PATTERNS[state.range(0)];
  state.SetLabel(pattern);
  for (auto _ : state) {
    auto regex = regex::Regex::create(pattern);
    if (!regex) state.SkipWithError(regex.error().message().c_str());
    benchmark::DoNotOptimize(regex);
  }
}
BENCHMARK(BM_Compile)->DenseRange(0, std::size(COMPILE_PATTERNS) - 1);

const char* const SEARCH_PATTERNS[] = {
    "tra[a-z]*ng",   // selective: a fixed prefix
    ".*é.*n",        // broad: walks nearly the whole dictionary
};

void BM_Enumerate(benchmark::State& state) {
  const termdict::TermDictionary& dict = dictionary();
  const char* pattern = SEARCH_PATTERNS[state.range(0)];
  const regex::Regex automaton = *regex::Regex::create(pattern);
  size_t matched = 0;
  for (auto _ : state) {
    matched = 0;
    auto stream = dict.search(automaton).into_stream();
    while (stream.advance()) ++matched;
    benchmark::DoNotOptimize(matched);
  }
  state.SetLabel(std::string(pattern) + " (" + std::to_string(matched) + " of " +
                 std::to_string(dict.num_terms()) + " terms)");
  state.counters["terms_per_s"] =
      benchmark::Counter(static_cast<double>(matched), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Enumerate)->DenseRange(0, std::size(SEARCH_PATTERNS) - 1)->Unit(benchmark::kMillisecond);

}  // namespace
