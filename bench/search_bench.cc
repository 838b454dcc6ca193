// Search latency over the benchmark corpus (../shared/corpus: one JSON object
// per line with "id", "title", "body").
//
// Schema: title and body as text with positions ("default" analyzer),
// stored; id as u64 indexed, fast and stored. The index is built once, as
// one segment in a temporary directory on disk, published, and opened with
// a reader; the build time is reported by BM_BuildIndex.
//
// Query classes, all on `body`, with words taken from the body's term
// dictionary (lower-cased ASCII letters and digits only) by document
// frequency (df), 50 per class chosen with a fixed seed and cycled through:
//   frequent   top 10 of one word, df >= 5% of documents
//   medium     top 10 of one word, 0.1% <= df < 1%
//   rare       top 10 of one word, 0.005% <= df < 0.05%
//   or         top 10 of two words (frequent or medium band), either may match
//   and        top 10 of two such words, both must match
//   count_frequent, count_or   the exact number of matching documents
//   frequent+docs  the frequent class, then the stored documents of the 10
//                  hits are fetched (LZ4 blocks decompressed and decoded)
//   phrase     top 10 of a phrase of two adjacent words (slop 0), taken from
//              the bodies of seeded random documents: two plain words at
//              consecutive positions of the "default" analyzer's tokens
//   prefix     top 10 of the terms starting with the first 4 letters of a
//              medium word (a regular expression "abcd.*")
//   fuzzy1, fuzzy2  top 10 of the terms within edit distance 1 or 2 of a
//              medium word (a swap of adjacent letters costs one)
//   regex      top 10 of a selective pattern from a medium word of 6 or more
//              letters: its first 3 letters, any letters, its last 2
//   range_1pct top 10 of a range over the fast u64 "id" covering 1% of the
//              documents, at a random place
// The other top-10 classes measure the search alone: the 10 best document
// addresses with their scores.
//
// BM_Query/<class> gives the mean latency (Google Benchmark's loop);
// BM_Latency/<class> runs a warm-up and then 1,000 seeded queries timed one
// by one and reports p50/p90/p99 (and the mean) in microseconds as counters,
// of the wall clock and of the thread's CPU clock (cpu_p50/cpu_p99, the
// figures that hold up while other processes share the processors),
// with the 1-minute load average before and after; the same figures are
// printed as a table on stderr when the program ends.
//
// Environment:
//   VESK_CORPUS         the corpus file (the benchmark is skipped without it)
//   VESK_CORPUS_LIMIT   index only the first N documents
//   VESK_LATENCY_QUERIES  queries per class in BM_Latency (default 1000)
//   VESK_QUERY_DETAIL   when 1, BM_Latency also prints each query of its class
//                       on stderr: its words, the number of matching documents
//                       and the median of its timed runs, slowest first
//   VESK_PHRASES        keep only these phrases of the sampled ones, given as
//                       "a b,c d" (to profile a few of them)
//   VESK_INDEX_CACHE    a directory to keep the built index in, so that later
//                       runs open it instead of building it again (the corpus
//                       is still read: the phrases come from its documents);
//                       it must have been built from the same corpus and
//                       limit, and it is not removed at exit
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/index/index.h"
#include "morvane/indexer/operation.h"
#include "morvane/indexer/publish.h"
#include "morvane/query/boolean_query.h"
#include "morvane/query/phrase_query.h"
#include "morvane/query/fuzzy_term_query.h"
#include "morvane/query/range_query.h"
#include "morvane/query/regex_query.h"
#include "morvane/query/term_query.h"
#include "morvane/reader/index_reader.h"
#include "morvane/schema/schema.h"
#include "morvane/schema/term.h"
#include "morvane/tokenizer/tokenizer_manager.h"

#include "bench_corpus.h"

namespace {

using morvane::Field;
using morvane::Index;
using morvane::IndexBuilder;
using morvane::IndexReader;
using morvane::IndexRecordOption;
using morvane::Schema;
using morvane::Searcher;
using morvane::Term;
using morvane::indexer::AddOperation;
using morvane::query::BooleanQuery;
using morvane::query::Occur;
using morvane::query::Query;
using morvane::query::TermQuery;

constexpr uint64_t INDEX_BUDGET = 2'000'000'000;
constexpr uint64_t SEED = 42;
constexpr size_t WORDS_PER_CLASS = 50;
constexpr size_t WARMUP_QUERIES = 100;

using vesk_bench::env_u64;

enum class Kind { Top10, Top10WithDocs, Count };

struct QueryClass {
  std::string name;
  Kind kind;
  std::vector<std::unique_ptr<Query>> queries;
  std::vector<std::string> words;  // the word or "a b" pair of each query
};

struct Bench {
  std::string error;
  std::filesystem::path dir;
  std::optional<Index> index;
  std::optional<IndexReader> reader;
  std::optional<Searcher> searcher;
  Field body;
  Field id;
  uint64_t docs = 0;
  double parse_s = 0;
  double build_s = 0;
  std::map<std::string, std::array<size_t, 3>> band_sizes;
  // Phrases taken from documents that the index does not find (should be 0).
  size_t phrase_misses = 0;
  std::vector<QueryClass> classes;
};

std::string fail(Bench* b, std::string message) {
  b->error = std::move(message);
  return b->error;
}

bool plain_word(std::span<const uint8_t> key) {
  if (key.empty()) return false;
  for (uint8_t c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::unique_ptr<Query> term_query(Field field, const std::string& word) {
  return std::make_unique<TermQuery>(Term::from_field_text(field, word),
                                     IndexRecordOption::WithFreqs);
}

std::unique_ptr<Query> pair_query(Field field, const std::string& a, const std::string& b,
                                  Occur occur) {
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(occur, term_query(field, a));
  clauses.emplace_back(occur, term_query(field, b));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

// Up to WORDS_PER_CLASS words of `band`, picked with `rng`.
std::vector<std::string> sample(std::vector<std::string> band, std::mt19937_64& rng) {
  std::shuffle(band.begin(), band.end(), rng);
  if (band.size() > WORDS_PER_CLASS) band.resize(WORDS_PER_CLASS);
  return band;
}

// Up to WORDS_PER_CLASS pairs of adjacent plain words from the bodies of
// random documents (its own generator, so the other classes keep their
// words).
std::vector<std::pair<std::string, std::string>> adjacent_pairs(
    const std::vector<AddOperation>& operations, Field body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (operations.empty()) return pairs;
  std::optional<morvane::TextAnalyzer> analyzer =
      morvane::TokenizerManager::make_default().get("default");
  if (!analyzer) return pairs;
  std::mt19937_64 rng(SEED + 1);
  std::uniform_int_distribution<size_t> pick_doc(0, operations.size() - 1);
  for (size_t attempt = 0; attempt < 100 * WORDS_PER_CLASS && pairs.size() < WORDS_PER_CLASS;
       ++attempt) {
    const std::optional<morvane::CompactDocValue> value =
        operations[pick_doc(rng)].document.get_first(body);
    if (!value) continue;
    const std::optional<std::string_view> text = value->as_value().as_str();
    if (!text) continue;
    std::vector<std::pair<std::string, size_t>> tokens;
    morvane::TokenStream& stream = analyzer->token_stream(*text);
    while (stream.advance()) {
      const morvane::Token& token = stream.token();
      tokens.emplace_back(token.text, token.position);
    }
    std::vector<std::pair<std::string, std::string>> candidates;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
      const auto& [a, pa] = tokens[i];
      const auto& [c, pc] = tokens[i + 1];
      const auto bytes = [](const std::string& w) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(w.data()), w.size());
      };
      if (pc == pa + 1 && plain_word(bytes(a)) && plain_word(bytes(c))) candidates.emplace_back(a, c);
    }
    if (candidates.empty()) continue;
    pairs.push_back(candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(rng)]);
  }
  return pairs;
}

// Parses the corpus, builds and publishes one segment, opens the reader and
// picks the words.
void load(Bench* b) {
  using Clock = std::chrono::steady_clock;
  const Schema schema = vesk_bench::corpus_schema();
  b->body = schema.get_field("body").value();
  b->id = schema.get_field("id").value();

  const auto parse_start = Clock::now();
  vesk_bench::CorpusDocs corpus = vesk_bench::read_corpus(schema, nullptr, UINT64_MAX);
  if (!corpus.error.empty()) {
    fail(b, corpus.error);
    return;
  }
  std::vector<AddOperation> operations = std::move(corpus.operations);
  b->docs = operations.size();
  b->parse_s = std::chrono::duration<double>(Clock::now() - parse_start).count();

  const auto build_start = Clock::now();
  const std::vector<std::pair<std::string, std::string>> phrases =
      adjacent_pairs(operations, b->body);
  const char* cache = std::getenv("VESK_INDEX_CACHE");
  const bool cached = cache != nullptr && *cache != '\0';
  if (cached) {
    if (auto opened = Index::open_in_dir(cache)) {
      b->index.emplace(std::move(opened).value());
    }
  }
  if (!b->index) {
    const std::filesystem::path dir =
        cached ? std::filesystem::path(cache)
               : std::filesystem::temp_directory_path() /
                     ("vesk-search-bench-" + std::to_string(getpid()));
    // Only a directory of this run is removed at exit.
    if (!cached) b->dir = dir;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto index = IndexBuilder().schema(schema).create_in_dir(dir);
    if (!index) {
      fail(b, index.error().to_string());
      return;
    }
    b->index.emplace(std::move(index).value());
    auto segment = morvane::indexer::write_segment(*b->index, operations, INDEX_BUDGET);
    if (!segment) {
      fail(b, segment.error().to_string());
      return;
    }
    const morvane::Opstamp opstamp = b->docs;
    if (auto published =
            morvane::indexer::publish_segments(*b->index, {segment.value()}, opstamp);
        !published) {
      fail(b, published.error().to_string());
      return;
    }
  }
  operations = {};
  auto reader = morvane::open_reader(*b->index);
  if (!reader) {
    fail(b, reader.error().to_string());
    return;
  }
  b->reader.emplace(std::move(reader).value());
  b->searcher.emplace(b->reader->searcher());
  b->build_s = std::chrono::duration<double>(Clock::now() - build_start).count();

  // Document frequencies from the body's term dictionary (summed over
  // segments, though the index has one).
  std::map<std::string, uint64_t> df;
  for (const auto& segment_reader : b->searcher->segment_readers()) {
    auto inverted = segment_reader->inverted_index(b->body);
    if (!inverted) {
      fail(b, inverted.error().to_string());
      return;
    }
    auto stream = inverted.value()->terms().stream();
    while (stream.advance()) {
      const auto key = stream.key();
      if (!plain_word(key)) continue;
      df[std::string(key.begin(), key.end())] += stream.value().doc_freq;
    }
  }
  const double n = static_cast<double>(b->docs);
  std::vector<std::string> frequent, medium, rare;
  for (const auto& [word, count] : df) {
    const double share = static_cast<double>(count) / n;
    if (share >= 0.05) {
      frequent.push_back(word);
    } else if (share >= 0.001 && share < 0.01) {
      medium.push_back(word);
    } else if (share >= 0.00005 && share < 0.0005) {
      rare.push_back(word);
    }
  }
  b->band_sizes["bands"] = {frequent.size(), medium.size(), rare.size()};
  if (frequent.empty() || medium.empty() || rare.empty()) {
    fail(b, "a document-frequency band is empty (frequent " + std::to_string(frequent.size()) +
                ", medium " + std::to_string(medium.size()) + ", rare " +
                std::to_string(rare.size()) + "): use a larger corpus");
    return;
  }
  std::mt19937_64 rng(SEED);
  const std::vector<std::string> frequent_words = sample(frequent, rng);
  const std::vector<std::string> medium_words = sample(medium, rng);
  const std::vector<std::string> rare_words = sample(rare, rng);
  std::vector<std::string> pair_band = frequent;
  pair_band.insert(pair_band.end(), medium.begin(), medium.end());
  std::vector<std::pair<std::string, std::string>> pairs;
  std::uniform_int_distribution<size_t> pick(0, pair_band.size() - 1);
  while (pairs.size() < WORDS_PER_CLASS) {
    const size_t i = pick(rng);
    const size_t j = pick(rng);
    if (i != j) pairs.emplace_back(pair_band[i], pair_band[j]);
  }

  auto single = [&](std::string name, Kind kind, const std::vector<std::string>& words) {
    QueryClass c{std::move(name), kind, {}, {}};
    for (const std::string& w : words) {
      c.queries.push_back(term_query(b->body, w));
      c.words.push_back(w);
    }
    b->classes.push_back(std::move(c));
  };
  auto paired = [&](std::string name, Kind kind, Occur occur) {
    QueryClass c{std::move(name), kind, {}, {}};
    for (const auto& [x, y] : pairs) {
      c.queries.push_back(pair_query(b->body, x, y, occur));
      c.words.push_back(x + " " + y);
    }
    b->classes.push_back(std::move(c));
  };
  single("frequent", Kind::Top10, frequent_words);
  single("medium", Kind::Top10, medium_words);
  single("rare", Kind::Top10, rare_words);
  paired("or", Kind::Top10, Occur::Should);
  paired("and", Kind::Top10, Occur::Must);
  single("count_frequent", Kind::Count, frequent_words);
  paired("count_or", Kind::Count, Occur::Should);
  single("frequent+docs", Kind::Top10WithDocs, frequent_words);
  QueryClass phrase{"phrase", Kind::Top10, {}, {}};
  std::set<std::string> only_phrases;
  if (const char* only = std::getenv("VESK_PHRASES")) {
    std::istringstream list(only);
    for (std::string pair; std::getline(list, pair, ',');) only_phrases.insert(pair);
  }
  for (const auto& [x, y] : phrases) {
    if (!only_phrases.empty() && !only_phrases.contains(x + " " + y)) continue;
    auto query = morvane::query::PhraseQuery::from_terms(
        {Term::from_field_text(b->body, x), Term::from_field_text(b->body, y)});
    if (!query) {
      fail(b, query.error().to_string());
      return;
    }
    auto hits = b->searcher->search(*query, morvane::collector::Count());
    if (!hits) {
      fail(b, hits.error().to_string());
      return;
    }
    if (hits.value() == 0) ++b->phrase_misses;
    phrase.queries.push_back(std::make_unique<morvane::query::PhraseQuery>(std::move(query).value()));
    phrase.words.push_back(x + " " + y);
  }
  if (phrase.queries.empty()) {
    fail(b, "no two adjacent plain words found in the sampled documents");
    return;
  }
  b->classes.push_back(std::move(phrase));

  // Automaton and range classes.
  auto custom = [&](std::string name, std::vector<std::string> labels, auto make) {
    QueryClass c{std::move(name), Kind::Top10, {}, {}};
    for (const std::string& label : labels) {
      std::unique_ptr<Query> query = make(label);
      if (!query) continue;
      c.queries.push_back(std::move(query));
      c.words.push_back(label);
    }
    if (c.queries.empty()) fail(b, "no query for class " + c.name);
    b->classes.push_back(std::move(c));
  };
  auto regex = [&](const std::string& pattern) -> std::unique_ptr<Query> {
    auto query = morvane::query::RegexQuery::from_pattern(pattern, b->body);
    if (!query) return nullptr;
    return std::make_unique<morvane::query::RegexQuery>(std::move(query).value());
  };
  std::vector<std::string> prefixes, patterns;
  for (const std::string& w : sample(medium, rng)) {
    if (w.size() >= 4) prefixes.push_back(w.substr(0, 4) + ".*");
  }
  std::vector<std::string> long_medium;
  for (const std::string& w : medium) {
    if (w.size() >= 6) long_medium.push_back(w);
  }
  for (const std::string& w : sample(long_medium, rng)) {
    patterns.push_back(w.substr(0, 3) + "[a-z]*" + w.substr(w.size() - 2));
  }
  custom("prefix", prefixes, regex);
  for (uint8_t distance : {1, 2}) {
    custom("fuzzy" + std::to_string(distance), medium_words,
           [&](const std::string& w) -> std::unique_ptr<Query> {
             return std::make_unique<morvane::query::FuzzyTermQuery>(
                 Term::from_field_text(b->body, w), distance, true);
           });
  }
  custom("regex", patterns, regex);
  std::vector<std::string> starts;
  const uint64_t width = std::max<uint64_t>(1, b->docs / 100);
  for (size_t k = 0; k < WORDS_PER_CLASS; ++k) {
    starts.push_back(std::to_string(rng() % (b->docs - width + 1)));
  }
  custom("range_1pct", starts, [&](const std::string& start) -> std::unique_ptr<Query> {
    const uint64_t lo = std::stoull(start);
    return std::make_unique<morvane::query::RangeQuery>(
        morvane::Bound<Term>::included(Term::from_field_u64(b->id, lo)),
        morvane::Bound<Term>::excluded(Term::from_field_u64(b->id, lo + width)));
  });
}

Bench* g_bench = nullptr;

Bench& bench() {
  static Bench* loaded = [] {
    auto* b = new Bench;
    load(b);
    g_bench = b;
    return b;
  }();
  return *loaded;
}

// Runs one query; returns the number of hits (top 10) or the count, or an
// error message.
std::optional<std::string> run(const Searcher& searcher, const QueryClass& c, size_t i,
                               size_t* out) {
  const Query& query = *c.queries[i % c.queries.size()];
  if (c.kind == Kind::Count) {
    auto count = searcher.search(query, morvane::collector::Count());
    if (!count) return count.error().to_string();
    *out = count.value();
    return std::nullopt;
  }
  auto hits = searcher.search(query, morvane::collector::TopDocs::with_limit(10));
  if (!hits) return hits.error().to_string();
  benchmark::DoNotOptimize(hits.value().data());
  if (c.kind == Kind::Top10WithDocs) {
    for (const auto& [score, address] : hits.value()) {
      auto doc = searcher.doc(address);
      if (!doc) return doc.error().to_string();
      benchmark::DoNotOptimize(doc.value());
    }
  }
  *out = hits.value().size();
  return std::nullopt;
}

double load1() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double thread_cpu_micros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct LatencyRow {
  std::string name;
  double p50_us, p90_us, p99_us, mean_us, max_us, load_before, load_after;
  double cpu_p50_us, cpu_p99_us;
  size_t queries;
};

std::vector<LatencyRow>& latency_rows() {
  static auto* rows = new std::vector<LatencyRow>;
  return *rows;
}

void BM_BuildIndex(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
  }
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  state.counters["docs"] = static_cast<double>(b.docs);
  state.counters["parse_s"] = b.parse_s;
  state.counters["build_s"] = b.build_s;
  const auto& bands = b.band_sizes["bands"];
  state.counters["frequent_band"] = static_cast<double>(bands[0]);
  state.counters["medium_band"] = static_cast<double>(bands[1]);
  state.counters["rare_band"] = static_cast<double>(bands[2]);
  state.counters["phrase_misses"] = static_cast<double>(b.phrase_misses);
  state.counters["load1"] = load1();
}

void BM_Query(benchmark::State& state) {
  Bench& b = bench();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  const QueryClass& c = b.classes[static_cast<size_t>(state.range(0))];
  state.SetLabel(c.name);
  size_t i = 0;
  size_t total = 0;
  for (auto _ : state) {
    size_t out = 0;
    if (auto error = run(*b.searcher, c, i++, &out)) {
      state.SkipWithError(error->c_str());
      return;
    }
    total += out;
  }
  state.counters["mean_result"] =
      static_cast<double>(total) / static_cast<double>(state.iterations());
  state.counters["load1"] = load1();
}

// One line per query of `c` on stderr, slowest first: the median of its
// timed runs, how many runs, its matching documents, and its words each with
// its document frequency in `field`.
void print_query_detail(const Searcher& searcher, Field field, const QueryClass& c,
                        std::vector<std::vector<double>>& per_query) {
  std::vector<std::pair<double, size_t>> medians;
  for (size_t q = 0; q < per_query.size(); ++q) {
    std::vector<double>& runs = per_query[q];
    if (runs.empty()) continue;
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    medians.emplace_back(runs[runs.size() / 2], q);
  }
  std::sort(medians.rbegin(), medians.rend());
  std::fprintf(stderr, "%s: median_us runs matches words(df)\n", c.name.c_str());
  for (const auto& [median, q] : medians) {
    auto hits = searcher.search(*c.queries[q], morvane::collector::Count());
    std::string words;
    std::istringstream split(c.words[q]);
    for (std::string word; split >> word;) {
      auto df = searcher.doc_freq(Term::from_field_text(field, word));
      words += " " + word + "(" + std::to_string(df ? df.value() : 0) + ")";
    }
    std::fprintf(stderr, "%10.1f %5zu %9llu %s\n", median, per_query[q].size(),
                 static_cast<unsigned long long>(hits ? hits.value() : 0), words.c_str());
  }
}

void BM_Latency(benchmark::State& state) {
  Bench& b = bench();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  const QueryClass& c = b.classes[static_cast<size_t>(state.range(0))];
  state.SetLabel(c.name);
  const size_t num_queries = env_u64("VESK_LATENCY_QUERIES", 1000);
  std::mt19937_64 rng(SEED + static_cast<uint64_t>(state.range(0)));
  std::uniform_int_distribution<size_t> pick(0, c.queries.size() - 1);
  std::vector<double> micros;
  micros.reserve(num_queries);
  std::vector<double> cpu_micros;
  cpu_micros.reserve(num_queries);
  std::vector<std::vector<double>> per_query(c.queries.size());
  const double load_before = load1();
  for (auto _ : state) {
    size_t out = 0;
    for (size_t k = 0; k < WARMUP_QUERIES; ++k) {
      if (auto error = run(*b.searcher, c, pick(rng), &out)) {
        state.SkipWithError(error->c_str());
        return;
      }
    }
    for (size_t k = 0; k < num_queries; ++k) {
      const size_t q = pick(rng);
      const double cpu_start = thread_cpu_micros();
      const auto start = std::chrono::steady_clock::now();
      auto error = run(*b.searcher, c, q, &out);
      const auto end = std::chrono::steady_clock::now();
      cpu_micros.push_back(thread_cpu_micros() - cpu_start);
      if (error) {
        state.SkipWithError(error->c_str());
        return;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      per_query[q].push_back(micros.back());
    }
  }
  if (env_u64("VESK_QUERY_DETAIL", 0) == 1) print_query_detail(*b.searcher, b.body, c, per_query);
  std::vector<double> sorted = micros;
  std::sort(sorted.begin(), sorted.end());
  std::sort(cpu_micros.begin(), cpu_micros.end());
  auto pct_of = [](const std::vector<double>& values, double p) {
    const size_t k = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[k];
  };
  auto pct = [&](double p) { return pct_of(sorted, p); };
  double sum = 0;
  for (double m : sorted) sum += m;
  LatencyRow row{c.name,
                 pct(0.50),
                 pct(0.90),
                 pct(0.99),
                 sum / static_cast<double>(sorted.size()),
                 sorted.back(),
                 load_before,
                 load1(),
                 pct_of(cpu_micros, 0.50),
                 pct_of(cpu_micros, 0.99),
                 sorted.size()};
  state.counters["p50_us"] = row.p50_us;
  state.counters["p90_us"] = row.p90_us;
  state.counters["p99_us"] = row.p99_us;
  state.counters["mean_us"] = row.mean_us;
  state.counters["max_us"] = row.max_us;
  state.counters["cpu_p50_us"] = row.cpu_p50_us;
  state.counters["cpu_p99_us"] = row.cpu_p99_us;
  state.counters["queries"] = static_cast<double>(row.queries);
  state.counters["load1_before"] = row.load_before;
  state.counters["load1_after"] = row.load_after;
  latency_rows().push_back(row);
}

constexpr int NUM_CLASSES = 14;

BENCHMARK(BM_BuildIndex)->Iterations(1);
BENCHMARK(BM_Query)->DenseRange(0, NUM_CLASSES - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Latency)
    ->DenseRange(0, NUM_CLASSES - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints the latency table and removes the index directory at exit (the
// Bench itself is never destroyed: its readers may hold threads).
struct Report {
  ~Report() {
    if (g_bench == nullptr) return;
    const Bench& b = *g_bench;
    if (!latency_rows().empty()) {
      std::fprintf(stderr, "\nsearch latency, %llu docs (index built in %.1f s, parse %.1f s)\n",
                   static_cast<unsigned long long>(b.docs), b.build_s, b.parse_s);
      std::fprintf(stderr, "%-16s %8s %10s %10s %10s %10s %10s %10s %10s %12s\n", "class",
                   "queries", "p50_us", "p90_us", "p99_us", "mean_us", "max_us", "cpu_p50",
                   "cpu_p99", "load1");
      for (const LatencyRow& r : latency_rows()) {
        std::fprintf(stderr,
                     "%-16s %8zu %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %5.2f->%5.2f\n",
                     r.name.c_str(), r.queries, r.p50_us, r.p90_us, r.p99_us, r.mean_us, r.max_us,
                     r.cpu_p50_us, r.cpu_p99_us, r.load_before, r.load_after);
      }
    }
    // The files stay mapped until the process ends; removing them is safe.
    if (!b.dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(b.dir, ignored);
    }
  }
} report;

}  // namespace
