/*
 * Makes sure the demo index exists. It checks the manager's listing for the name and, when the
 * name is absent, creates the index with a fixed three-field schema. Each built-in sample is built
 * as a JSON object, converted against the new index's schema, and added through one writer; the
 * writer's scope then ends, and commit and reload follow. Every failure is logged as a warning and
 * either skips one sample or ends the whole function, so nothing reaches the caller.
 */
#include "vesk_indexer/demo/demo_database.h"

#include <array>

#include <nlohmann/json.hpp>

#include "morvane/common/log.h"
#include "vesk_indexer/document/document_conversion.h"

namespace vesk {
namespace {

constexpr const char* LOG_TARGET = "vesk_indexer::demo";

// Static C strings keep the sample table constexpr; each row becomes a JSON object with the
// members id, title and body.
struct SampleDocument {
  const char* id;
  const char* title;
  const char* body;
};

// The closing log line reports the size of this table, so it says five even when some samples were
// skipped with a warning.
constexpr std::array<SampleDocument, 5> SAMPLE_DOCUMENTS{{
    {"1", "Getting Started with VeskIndex",
     "VeskIndex is a full-text search server powered by Morvane."},
    {"2", "Full-Text Search Basics",
     "Full-text search allows you to find documents by matching words and phrases."},
    {"3", "Schema Design Guide", "A good schema defines the fields your documents will contain."},
    {"4", "Query Types Overview",
     "VeskIndex supports several query types: all, term, match, phrase, and prefix."},
    {"5", "Document Management",
     "Documents can be added individually with doc.add or in batches with doc.add_batch."},
}};

// These names must match the JSON members built for each sample, or json_to_document fails that
// sample with FieldNotFound.
SchemaDefinition demo_schema() {
  const auto field = [](const char* name, FieldType type) {
    FieldDefinition definition;
    definition.name = name;
    definition.type = type;
    return definition;  // stored, indexed, not fast, "default" tokenizer
  };
  return SchemaDefinition{{field("id", FieldType::Str), field("title", FieldType::Text),
                           field("body", FieldType::Text)}};
}

bool demo_is_listed(IndexManager& manager) {
  // Linear scan over every listed index, comparing by exact name.
  auto listed = manager.list();
  if (!listed) return false;  // treated as no demo: creating it reports what is wrong
  for (const IndexInfo& info : *listed) {
    if (info.name == DEMO_DATABASE_NAME) return true;
  }
  return false;
}

}  // namespace

void ensure_demo_database(IndexManager& manager) {
  spdlog::logger& log = morvane::log::get(LOG_TARGET);
  if (demo_is_listed(manager)) {
    log.info("Demo database already exists, skipping creation");
    return;
  }
  auto handle = manager.create(DEMO_DATABASE_NAME, demo_schema());
  if (!handle) {
    log.warn("Failed to create demo database: {}", handle.error().to_string());
    return;
  }
  {
    // The writer lives only in this block, so it is released before the commit below.
    auto writer = (*handle)->writer();
    for (const SampleDocument& sample : SAMPLE_DOCUMENTS) {
      const nlohmann::json value{{"id", sample.id}, {"title", sample.title}, {"body", sample.body}};
      // Values are checked against the schema the created index holds, not against demo_schema()
      // directly.
      auto document = json_to_document(value, (*handle)->schema());
      if (!document) {
        log.warn("Failed to add demo document: {}", document.error().to_string());
        // A sample that does not convert is skipped; the remaining samples are still added.
        continue;
      }
      auto added = writer.get().add_document(std::move(*document));
      if (!added) log.warn("Failed to add demo document: {}", added.error().to_string());
    }
  }
  // On failure the created index is left in place and open. The next start finds it in the listing
  // and skips creation, so the samples are not retried.
  if (auto committed = (*handle)->commit(); !committed) {
    log.warn("Failed to commit demo database: {}", committed.error().to_string());
    return;
  }
  if (auto reloaded = (*handle)->reload(); !reloaded) {
    log.warn("Failed to reload demo database: {}", reloaded.error().to_string());
    return;
  }
  log.info("Created demo database with {} sample documents", SAMPLE_DOCUMENTS.size());
}

}  // namespace vesk
