// Regular-expression automata: compile time (parse, byte program, DFA) for
// typical query patterns, and enumeration of a 1,000,000-term dictionary
// through the automaton for a selective and a broad pattern.
//
// Terms come from a seeded generator of syllable-built words (a fifth with a
// non-ASCII letter), so that prefixes are shared as in real vocabularies.
#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/write.h"
#include "morvane/regex/regex.h"
#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/term_dictionary_builder.h"

namespace {

namespace regex = morvane::regex;
namespace termdict = morvane::termdict;

constexpr size_t NUM_TERMS = 1000000;

std::vector<std::string> generated_terms() {
  const std::vector<std::string> onsets = {"",   "b",  "c",  "d",  "f",  "g",  "h", "k",
                                           "l",  "m",  "n",  "p",  "r",  "s",  "t", "v",
                                           "st", "tr", "ch", "sh", "br", "pl", "qu"};
  const std::vector<std::string> nuclei = {"a", "e", "i", "o", "u", "ea", "ou", "é", "ü", "y"};
  const std::vector<std::string> codas = {"", "", "n", "r", "s", "t", "l", "nd", "ng", "st"};
  std::mt19937_64 rng(99);
  std::set<std::string> terms;
  while (terms.size() < NUM_TERMS) {
    std::string term;
    for (size_t n = 1 + rng() % 4; n > 0; --n) {
      term += onsets[rng() % onsets.size()] + nuclei[rng() % nuclei.size()] +
              codas[rng() % codas.size()];
    }
    terms.insert(term);
  }
  return {terms.begin(), terms.end()};
}

const termdict::TermDictionary& dictionary() {
  static const termdict::TermDictionary dict = [] {
    std::vector<uint8_t> bytes;
    morvane::VecWriter writer(bytes);
    auto builder = termdict::TermDictionaryBuilder::create(writer);
    uint64_t offset = 0;
    for (const std::string& term : generated_terms()) {
      termdict::TermInfo info;
      info.doc_freq = 1;
      info.postings_range = {offset, offset + 8};
      offset += 8;
      if (!builder->insert(term, info)) std::abort();
    }
    if (!std::move(*builder).finish()) std::abort();
    return *termdict::TermDictionary::open(morvane::OwnedBytes::from_vector(std::move(bytes)));
  }();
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
