// The benchmark corpus (../shared/corpus: one JSON object per line with
// "id", "title", "body") as the engine's documents, and the schema every
// corpus benchmark uses: title and body as text with positions ("default"
// analyzer), stored; id as u64 indexed, fast and stored.
//
// Environment:
//   VESK_CORPUS         the corpus file (a benchmark may name a default)
//   VESK_CORPUS_LIMIT   read only the first N documents
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "morvane/indexer/operation.h"
#include "morvane/schema/schema.h"

namespace vesk_bench {

inline uint64_t env_u64(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

inline morvane::Schema corpus_schema() {
  using namespace morvane;
  SchemaBuilder builder;
  TextOptions text;
  text.set_indexing_options(
      TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
  text.set_stored();
  (void)builder.add_text_field("title", text);
  (void)builder.add_text_field("body", text);
  (void)builder.add_u64_field("id", NumericOptions().set_indexed().set_fast().set_stored());
  return std::move(builder).build().value();
}

struct CorpusDocs {
  std::vector<morvane::indexer::AddOperation> operations;  // opstamps 0, 1, 2, ...
  uint64_t json_bytes = 0;  // the lines read, newlines included
  std::string error;        // set when the corpus cannot be read
};

// Reads the corpus named by VESK_CORPUS (or `default_path` when it is unset;
// nullptr: no default) into documents of `schema` (from corpus_schema()), at
// most VESK_CORPUS_LIMIT of them (default `default_limit`). Lines that are
// not JSON are skipped.
inline CorpusDocs read_corpus(const morvane::Schema& schema, const char* default_path,
                              uint64_t default_limit) {
  CorpusDocs corpus;
  const char* env_path = std::getenv("VESK_CORPUS");
  const char* path = env_path != nullptr && *env_path != '\0' ? env_path : default_path;
  if (path == nullptr) {
    corpus.error = "VESK_CORPUS is not set: point it at a corpus made by ../shared/corpus/make-corpus";
    return corpus;
  }
  std::ifstream in(path);
  if (!in) {
    corpus.error = std::string("cannot read the corpus ") + path + " (set VESK_CORPUS)";
    return corpus;
  }
  const uint64_t limit = env_u64("VESK_CORPUS_LIMIT", default_limit);
  const morvane::Field title = schema.get_field("title").value();
  const morvane::Field body = schema.get_field("body").value();
  const morvane::Field id = schema.get_field("id").value();
  std::string line;
  morvane::Opstamp opstamp = 0;
  while (corpus.operations.size() < limit && std::getline(in, line)) {
    if (line.empty()) continue;
    corpus.json_bytes += line.size() + 1;
    const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded()) continue;
    morvane::indexer::AddOperation operation{opstamp++, morvane::CompactDoc()};
    operation.document.add_u64(id, json.value("id", uint64_t{0}));
    operation.document.add_text(title, json.value("title", std::string()));
    operation.document.add_text(body, json.value("body", std::string()));
    corpus.operations.push_back(std::move(operation));
  }
  return corpus;
}

}  // namespace vesk_bench
