// A seeded vocabulary for the dictionary benchmarks: distinct words of 1 to 5
// syllables drawn from a fixed inventory with Zipf-like weights, so that
// prefixes and suffixes are shared as in natural-language vocabularies, and
// a term dictionary over them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/write.h"
#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/term_dictionary_builder.h"

namespace bench_vocabulary {

struct Options {
  size_t num_terms = 1000000;
  uint64_t seed = 1;
  bool accented = false;        // é and ü join the vowels (multi-byte UTF-8)
  bool digit_suffixes = false;  // one word in 16 ends in a number
};

inline std::vector<std::string> syllables(const Options& options) {
  const char* onsets[] = {"",   "b",  "c",  "d",  "f",  "g",  "h",  "k",  "l",  "m",
                          "n",  "p",  "r",  "s",  "t",  "v",  "w",  "st", "tr", "pr",
                          "ch", "sh", "th", "br", "cl", "gr", "pl", "qu", "sp", "str"};
  std::vector<std::string> nuclei = {"a", "e", "i", "o", "u", "ea", "ou", "ie", "ai", "y"};
  if (options.accented) nuclei.insert(nuclei.end(), {"é", "ü"});
  const char* codas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "ng", "st", "ck", "m"};
  std::vector<std::string> out;
  for (const char* o : onsets) {
    for (const std::string& n : nuclei) {
      for (const char* c : codas) out.push_back(o + n + c);
    }
  }
  // A fixed shuffle so that Zipf ranks do not follow the alphabet.
  std::mt19937_64 rng(options.seed ^ 17);
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// options.num_terms distinct words, sorted.
inline std::vector<std::string> sorted_words(const Options& options) {
  const std::vector<std::string> inventory = syllables(options);
  std::vector<double> weights(inventory.size());
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / std::pow(i + 1.0, 1.07);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::discrete_distribution<int> length({0, 10, 30, 30, 20, 10});
  std::mt19937_64 rng(options.seed);
  std::unordered_set<std::string> seen;
  seen.reserve(options.num_terms * 2);
  std::vector<std::string> out;
  out.reserve(options.num_terms);
  while (out.size() < options.num_terms) {
    std::string term;
    for (int i = length(rng); i > 0; --i) term += inventory[pick(rng)];
    if (options.digit_suffixes && rng() % 16 == 0) term += std::to_string(rng() % 1000);
    if (seen.insert(term).second) out.push_back(std::move(term));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A term dictionary over sorted, distinct terms, each with one document and
// a small postings range.
inline morvane::termdict::TermDictionary term_dictionary(const std::vector<std::string>& terms) {
  namespace termdict = morvane::termdict;
  std::vector<uint8_t> bytes;
  morvane::VecWriter writer(bytes);
  auto builder = termdict::TermDictionaryBuilder::create(writer);
  uint64_t offset = 0;
  for (const std::string& term : terms) {
    if (!builder->insert(term, termdict::TermInfo{1, {offset, offset + 3}, {0, 0}})) std::abort();
    offset += 3;
  }
  if (!std::move(*builder).finish()) std::abort();
  return termdict::TermDictionary::open(morvane::OwnedBytes::from_vector(std::move(bytes)))
      .value();
}

}  // namespace bench_vocabulary
