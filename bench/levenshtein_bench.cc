// Levenshtein automata: creating a builder (the text-independent table),
// building the automaton of a 10-character word from a cached builder, and
// fuzzy enumeration of a 1,000,000-term dictionary at distances 1 and 2.
//
// Terms come from a seeded generator: 1 to 4 syllables from a fixed
// inventory with Zipf-like weights, so that prefixes and suffixes are shared
// as in natural-language vocabularies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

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

std::vector<std::string> syllables() {
  const char* onsets[] = {"", "b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r",
                          "s", "t", "v", "w", "st", "tr", "pr", "ch", "sh", "th", "br"};
  const char* nuclei[] = {"a", "e", "i", "o", "u", "ea", "ou", "ie", "ai", "y"};
  const char* codas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "ng", "st", "m"};
  std::vector<std::string> out;
  for (const char* o : onsets) {
    for (const char* n : nuclei) {
      for (const char* c : codas) out.push_back(std::string(o) + n + c);
    }
  }
  std::mt19937_64 rng(11);
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// NUM_TERMS distinct terms, sorted.
const std::vector<std::string>& terms() {
  static const std::vector<std::string> sorted = [] {
    const std::vector<std::string> inventory = syllables();
    std::vector<double> weights(inventory.size());
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / std::pow(i + 1.0, 1.07);
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::discrete_distribution<int> length({0, 10, 35, 35, 20});
    std::mt19937_64 rng(20261215);
    std::unordered_set<std::string> seen;
    seen.reserve(NUM_TERMS * 2);
    std::vector<std::string> out;
    out.reserve(NUM_TERMS);
    while (out.size() < NUM_TERMS) {
      std::string term;
      for (int i = length(rng); i > 0; --i) term += inventory[pick(rng)];
      if (seen.insert(term).second) out.push_back(std::move(term));
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return sorted;
}

const termdict::TermDictionary& dictionary() {
  static const termdict::TermDictionary dict = [] {
    std::vector<uint8_t> bytes;
    VecWriter writer(bytes);
    auto builder = termdict::TermDictionaryBuilder::create(writer);
    uint64_t offset = 0;
    for (const std::string& term : terms()) {
      (void)builder->insert(term, termdict::TermInfo{1, {offset, offset + 3}, {0, 0}});
      offset += 3;
    }
    (void)std::move(*builder).finish();
    return termdict::TermDictionary::open(OwnedBytes::from_vector(std::move(bytes))).value();
  }();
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
