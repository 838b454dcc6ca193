// Throughput of the built-in analyzers over about 1 MB of text.
//
// "ascii" is English-like prose (capitals, punctuation, digits, the odd long
// token); "mixed" interleaves accented Latin, Cyrillic, Greek, CJK and emoji.
// Texts come from a fixed seed so runs compare.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/tokenizer/tokenizer_manager.h"

namespace {

// The target is 1 MiB (1,048,576 bytes); make_text checks the length only before each word, so the
// final text ends a little past it.
constexpr std::size_t TEXT_BYTES = 1 << 20;

// Words are picked uniformly from the list, and a separator follows each one, chosen by a roll of
// 0..99.
std::string make_text(const std::vector<std::string_view>& words, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::uniform_int_distribution<int> roll(0, 99);
  std::string text;
  // The 64 spare bytes cover the overshoot: the longest word (47 bytes) plus the " 2024 "
  // separator adds at most 53 bytes past the target.
  text.reserve(TEXT_BYTES + 64);
  // Starting true makes the first word of the text capitalised.
  bool sentence_start = true;
  while (text.size() < TEXT_BYTES) {
    std::string_view word = words[pick(rng)];
    // Only a first byte in 'a'..'z' is upper-cased. Words that begin with a capital, a digit or a
    // multi-byte UTF-8 character are appended unchanged, so "the" becomes "The" but "café" stays
    // as it is.
    if (sentence_start && !word.empty() && word[0] >= 'a' && word[0] <= 'z') {
      text.push_back(static_cast<char>(word[0] - 'a' + 'A'));
      text.append(word.substr(1));
    } else {
      text.append(word);
    }
    // Of 100 rolls, 0..7 give ". " and capitalise the next word, 8..13 give ", ", 14 inserts the
    // digits " 2024 ", and 15..99 give a single space.
    const int r = roll(rng);
    sentence_start = r < 8;
    if (r < 8) {
      text.append(". ");
    } else if (r < 14) {
      text.append(", ");
    } else if (r < 15) {
      text.append(" 2024 ");
    } else {
      text.push_back(' ');
    }
  }
  return text;
}

const std::string& ascii_text() {
  // Short function words sit beside long terms, punctuated tokens ("x86_64", "e-mail", "don't", an
  // e-mail address) and one identifier longer than 40 bytes.
  static const std::string text = make_text({"the",
                                             "of",
                                             "and",
                                             "to",
                                             "in",
                                             "a",
                                             "is",
                                             "that",
                                             "for",
                                             "it",
                                             "as",
                                             "was",
                                             "with",
                                             "be",
                                             "by",
                                             "on",
                                             "not",
                                             "he",
                                             "this",
                                             "are",
                                             "or",
                                             "his",
                                             "from",
                                             "at",
                                             "which",
                                             "but",
                                             "have",
                                             "an",
                                             "had",
                                             "they",
                                             "you",
                                             "were",
                                             "their",
                                             "one",
                                             "all",
                                             "we",
                                             "can",
                                             "her",
                                             "has",
                                             "there",
                                             "been",
                                             "if",
                                             "more",
                                             "when",
                                             "will",
                                             "would",
                                             "who",
                                             "so",
                                             "no",
                                             "search",
                                             "engine",
                                             "index",
                                             "document",
                                             "running",
                                             "quickly",
                                             "tokenizer",
                                             "analysis",
                                             "segment",
                                             "postings",
                                             "information",
                                             "retrieval",
                                             "performance",
                                             "throughput",
                                             "measurement",
                                             "internationalization",
                                             "x86_64",
                                             "e-mail",
                                             "don't",
                                             "user@example.com",
                                             "aVeryLongIdentifierThatExceedsFortyBytesForSure"},
                                            42);
  return text;
}

// Seed 7 fixes this text as seed 42 fixes the ASCII one. Only "the", "search" and "index" can be
// capitalised here, since the other words start with a capital, a digit or a multi-byte character.
const std::string& mixed_text() {
  static const std::string text = make_text({"the",
                                             "search",
                                             "caf\u00e9",
                                             "na\u00efve",
                                             "\u00c9cole",
                                             "Stra\u00dfe",
                                             "gar\u00e7on",
                                             "\u00fcber",
                                             "\u041f\u0440\u0438\u0432\u0435\u0442",
                                             "\u043c\u0438\u0440",
                                             "\u043f\u043e\u0438\u0441\u043a",
                                             "\u0395\u039b\u039b\u0391\u03a3",
                                             "\u03ba\u03cc\u03c3\u03bc\u03bf\u03c2",
                                             "\u6771\u4eac",
                                             "\u691c\u7d22\u30a8\u30f3\u30b8\u30f3",
                                             "\u4f60\u597d\uff0c\u4e16\u754c",
                                             "\U0001F600",
                                             "\U0001F44D\U0001F3FD",
                                             "index",
                                             "\u0130stanbul",
                                             "2024"},
                                            7);
  return text;
}

void run(benchmark::State& state, const char* analyzer_name, const std::string& text) {
  // Each benchmark builds its own analyzer from the default manager, outside the timed loop,
  // before the first iteration.
  morvane::TextAnalyzer analyzer = *morvane::TokenizerManager::make_default().get(analyzer_name);
  std::size_t tokens = 0;
  for (auto _ : state) {
    // Each iteration restarts the analyzer's stream over the whole text, so one iteration
    // tokenizes the full text once.
    morvane::TokenStream& stream = analyzer.token_stream(text);
    std::size_t count = 0;
    while (stream.advance()) {
      // Touching each token's text keeps the compiler from dropping the token work.
      benchmark::DoNotOptimize(stream.token().text.data());
      ++count;
    }
    // Only the last pass's token count is kept and reported as the tokens counter.
    tokens = count;
  }
  // Bytes per second are input text bytes, so analyzers with different token counts compare on the
  // same scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

// "default" is measured on both texts; "en_stem" and "whitespace" are measured on the ASCII text
// only.
void BM_DefaultAscii(benchmark::State& state) { run(state, "default", ascii_text()); }
void BM_DefaultMixed(benchmark::State& state) { run(state, "default", mixed_text()); }
void BM_EnStemAscii(benchmark::State& state) { run(state, "en_stem", ascii_text()); }
void BM_WhitespaceAscii(benchmark::State& state) { run(state, "whitespace", ascii_text()); }

// A pass over 1 MiB takes milliseconds, so times are reported in that unit.
BENCHMARK(BM_DefaultAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnStemAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhitespaceAscii)->Unit(benchmark::kMillisecond);

}  // namespace
