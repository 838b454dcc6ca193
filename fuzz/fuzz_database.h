// The small database the query and request fuzz targets run against, and
// the corpus generator reads its segment files from: one field of every type
// the client schema language has, a few hundred documents (enough for full
// postings blocks), committed, with some documents deleted in a second
// commit. Built through the request handler, as a client would build it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "vesk_indexer/handlers/rpc_handler.h"
#include "vesk_indexer/index_manager/index_manager.h"
#include "vesk_indexer/rpc/rpc_types.h"

namespace vesk::fuzz {

inline constexpr const char* FUZZ_DATABASE = "fuzzdb";
inline constexpr int FUZZ_DATABASE_DOCS = 300;

inline Json fuzz_schema() {
  return Json::parse(R"({"fields":[
    {"name":"title","type":"text"},
    {"name":"body","type":"text","stored":false},
    {"name":"code","type":"text","tokenizer":"raw"},
    {"name":"tag","type":"str","fast":true},
    {"name":"n","type":"u64","fast":true},
    {"name":"i","type":"i64","fast":true},
    {"name":"f","type":"f64","fast":true},
    {"name":"d","type":"date","fast":true},
    {"name":"raw","type":"bytes","fast":true},
    {"name":"meta","type":"json"},
    {"name":"flag","type":"bool","fast":true},
    {"name":"addr","type":"ip","fast":true}]})");
}

// The JSON leaf "s" of document k: one of seven values.
inline constexpr const char* SMALL_WORDS[7] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6"};

inline Json fuzz_document(int k) {
  static const char* const WORDS[] = {"apple", "pear", "plum", "fig", "kiwi", "lime", "date"};
  std::string body;
  for (int w = 0; w < 3 + k % 5; ++w) {
    if (w > 0) body += ' ';
    body += WORDS[(k * 7 + w * 3) % 7];
  }
  char date[32];
  std::snprintf(date, sizeof date, "2024-%02d-%02dT%02d:00:00Z", 1 + k % 12, 1 + k % 28, k % 24);
  return Json{{"title", "doc " + std::to_string(k) + (k % 3 == 0 ? " apple pie" : " pear tart")},
              {"body", body},
              {"code", "C-" + std::to_string(k % 10)},
              {"tag", k % 2 == 0 ? "even" : "odd"},
              {"n", k},
              {"i", k - 150},
              {"f", k * 0.5},
              {"d", date},
              {"meta", Json{{"k", k}, {"s", std::string(SMALL_WORDS[k % 7])}, {"ok", k % 2 == 0}}},
              {"flag", k % 4 == 0}};
}

// Answers `method` on `handler`; stops the program if it fails, since the
// database is the fixture every later input relies on.
inline Json must_call(RpcHandler& handler, const std::string& method, Json params) {
  RpcResponse response = handler.handle_blocking(RpcRequest{"2.0", method, std::move(params), 1});
  if (response.error_info) {
    std::fprintf(stderr, "preparing the fuzz database: %s failed: %s\n", method.c_str(),
                 response.error_info->message.c_str());
    std::abort();
  }
  return *response.result;
}

// Creates FUZZ_DATABASE under `base_dir` and leaves it committed and open in
// `manager`.
inline void prepare_fuzz_database(const std::shared_ptr<IndexManager>& manager) {
  RpcHandler handler(manager);
  must_call(handler, "db.create", Json{{"name", FUZZ_DATABASE}, {"schema", fuzz_schema()}});
  must_call(handler, "db.select", Json{{"name", FUZZ_DATABASE}});
  Json batch = Json::array();
  for (int k = 0; k < FUZZ_DATABASE_DOCS; ++k) batch.push_back(fuzz_document(k));
  must_call(handler, "doc.add_batch", Json{{"documents", batch}});
  must_call(handler, "index.commit", nullptr);
  must_call(handler, "doc.delete", Json{{"field", "n"}, {"value", 7}});
  must_call(handler, "doc.delete", Json{{"field", "tag"}, {"value", "odd"}});
  must_call(handler, "index.commit", nullptr);
  must_call(handler, "index.reload", nullptr);
}

// A fresh directory under the system's temporary directory.
inline std::filesystem::path make_temp_dir(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

}  // namespace vesk::fuzz
