// Fuzz target: query definitions. The input is the `query` parameter of
// search.query as JSON. A definition that decodes is translated for the fuzz
// database (a field of every type), counted, and its ten best hits are
// collected and their stored documents converted to JSON, as search.query
// does. The count must cover the hits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "fuzz/fuzz_database.h"
#include "fuzz/fuzz_util.h"
#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "vesk_indexer/document/document_conversion.h"
#include "vesk_indexer/query/query_definition.h"
#include "vesk_indexer/rpc/json_line_reader.h"

namespace {

std::filesystem::path g_base_dir;
std::shared_ptr<vesk::IndexManager> g_manager;
std::shared_ptr<vesk::IndexHandle> g_handle;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base_dir = vesk::fuzz::make_temp_dir("vesk-query-fuzz-");
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_base_dir, ec);
  });
  g_manager = std::make_shared<vesk::IndexManager>(g_base_dir);
  vesk::fuzz::prepare_fuzz_database(g_manager);
  g_handle = g_manager->open(vesk::fuzz::FUZZ_DATABASE).value();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = vesk::parse_json_line(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto definition = vesk::decode_query_definition(*value);
  if (!definition) return 0;
  auto query = vesk::to_morvane_query(*definition, g_handle->schema());
  if (!query) return 0;
  const morvane::Searcher searcher = g_handle->searcher();
  auto total = searcher.search(**query, morvane::collector::Count());
  auto top = searcher.search(**query, morvane::collector::TopDocs::with_limit(10));
  FUZZ_CHECK(total.has_value() == top.has_value());
  if (!total) return 0;
  FUZZ_CHECK(top->size() <= 10 && top->size() <= *total);
  FUZZ_CHECK(top->size() == std::min<size_t>(10, *total));
  for (const auto& [score, address] : *top) {
    auto document = searcher.doc(address);
    FUZZ_CHECK(document.has_value());
    (void)vesk::doc_to_json(*document, g_handle->schema());
  }
  return 0;
}
