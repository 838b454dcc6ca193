/*
 * Checks the discovery document three ways: every method has the shape an OpenRPC entry needs, the
 * methods appear in their fixed order with exact params and results, and the dumped text has its
 * object keys in ascending order. The second test holds the full expected table, so adding,
 * removing or reordering a method in openrpc.cc must be matched there.
 */
#include "vesk_indexer/rpc/openrpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using nlohmann::json;

TEST(OpenRpcTest, EveryMethodIsWellFormed) {
  const json document = openrpc_discover();
  EXPECT_EQ(document["openrpc"], "1.2.6");
  EXPECT_EQ(document["info"], json::parse(R"({"title":"VeskIndex API",
      "description":"A Morvane-based full-text search server","version":"0.1.3"})"));
  ASSERT_TRUE(document["methods"].is_array());
  ASSERT_FALSE(document["methods"].empty());
  for (const json& method : document["methods"]) {
    ASSERT_TRUE(method.is_object());
    // `name` is asserted before SCOPED_TRACE reads it, since get<std::string>() needs a string
    // there.
    ASSERT_TRUE(method.contains("name") && method["name"].is_string());
    SCOPED_TRACE(method["name"].get<std::string>());
    EXPECT_TRUE(method["description"].is_string());
    ASSERT_TRUE(method["params"].is_array());
    for (const json& param : method["params"]) {
      EXPECT_TRUE(param["name"].is_string());
      ASSERT_TRUE(param.contains("schema"));
      EXPECT_TRUE(param["schema"].is_object());
      // `required` is only ever written as true, so its presence alone must mean true.
      if (param.contains("required")) {
        EXPECT_EQ(param["required"], true);
      }
    }
    const json& result = method["result"];
    EXPECT_TRUE(result["name"].is_string());
    ASSERT_TRUE(result.contains("schema"));
    // Every result schema is of type object, whether or not it lists properties.
    EXPECT_EQ(result["schema"]["type"], "object");
    if (result["schema"].contains("properties")) {
      for (const auto& [name, property] : result["schema"]["properties"].items()) {
        // Each property schema holds just its `type`, one member.
        EXPECT_EQ(property.size(), 1u) << name;
        EXPECT_TRUE(property["type"].is_string()) << name;
      }
    }
  }
}

TEST(OpenRpcTest, MethodsInOrderWithTheirParamsAndResults) {
  struct Row {
    const char* name;
    const char* params;  // the exact `params` array
    const char* result;  // the exact `result` object
  };
  // Rows in the exact order openrpc_discover returns them; params and result are compared as
  // parsed JSON, so whitespace in these literals does not matter.
  const Row rows[] = {
      {"rpc.discover", "[]", R"({"name":"OpenRPC Schema","schema":{"type":"object"}})"},
      {"rpc.health", "[]",
       R"({"name":"HealthResult","schema":{"type":"object","properties":{"status":{"type":"string"}}}})"},
      {"server.ping", "[]",
       R"({"name":"PingResult","schema":{"type":"object","properties":{"status":{"type":"string"},
         "version":{"type":"string"}}}})"},
      {"server.stats", "[]",
       R"({"name":"StatsResult","schema":{"type":"object","properties":{
         "uptime_secs":{"type":"integer"},"databases":{"type":"integer"},
         "total_docs":{"type":"integer"}}}})"},
      {"server.exit", "[]",
       R"({"name":"ExitResult","schema":{"type":"object","properties":{
         "success":{"type":"boolean"},"message":{"type":"string"}}}})"},
      {"db.list", "[]", R"({"name":"DatabaseList","schema":{"type":"object"}})"},
      {"db.create",
       R"([{"name":"name","schema":{"type":"string"},"required":true},
           {"name":"schema","schema":{"type":"object"},"required":true}])",
       R"({"name":"CreateResult","schema":{"type":"object"}})"},
      {"db.delete", R"([{"name":"name","schema":{"type":"string"},"required":true}])",
       R"({"name":"DeleteResult","schema":{"type":"object"}})"},
      {"db.close", R"([{"name":"name","schema":{"type":"string"},"required":true}])",
       R"({"name":"CloseResult","schema":{"type":"object"}})"},
      {"db.select", R"([{"name":"name","schema":{"type":"string"},"required":true}])",
       R"({"name":"SelectResult","schema":{"type":"object"}})"},
      {"db.info", "[]", R"({"name":"InfoResult","schema":{"type":"object"}})"},
      {"schema.get", "[]", R"({"name":"SchemaResult","schema":{"type":"object"}})"},
      {"doc.add", R"([{"name":"document","schema":{"type":"object"},"required":true}])",
       R"({"name":"AddResult","schema":{"type":"object"}})"},
      {"doc.add_batch", R"([{"name":"documents","schema":{"type":"array"},"required":true}])",
       R"({"name":"BatchAddResult","schema":{"type":"object"}})"},
      {"doc.delete",
       R"([{"name":"field","schema":{"type":"string"},"required":true},
           {"name":"value","schema":{},"required":true}])",
       R"({"name":"DeleteResult","schema":{"type":"object"}})"},
      {"index.commit", "[]", R"({"name":"CommitResult","schema":{"type":"object"}})"},
      {"index.reload", "[]", R"({"name":"ReloadResult","schema":{"type":"object"}})"},
      {"search.query",
       R"([{"name":"query","schema":{"type":"object"},"required":true},
           {"name":"limit","schema":{"type":"integer"}},
           {"name":"offset","schema":{"type":"integer"}}])",
       R"({"name":"SearchResult","schema":{"type":"object"}})"},
      {"search.count", R"([{"name":"query","schema":{"type":"object"},"required":true}])",
       R"({"name":"CountResult","schema":{"type":"object"}})"},
  };
  const json methods = openrpc_discover()["methods"];
  // The row count must equal the method count, so a method added or dropped without updating the
  // table fails here before the per-index checks.
  ASSERT_EQ(methods.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(methods[i]["name"], rows[i].name);
    EXPECT_EQ(methods[i]["params"], json::parse(rows[i].params));
    EXPECT_EQ(methods[i]["result"], json::parse(rows[i].result));
    // Exactly four members: name, description, params and result; descriptions are compared
    // exactly only in the two spot checks below.
    EXPECT_EQ(methods[i].size(), 4u);
  }
  EXPECT_EQ(methods[1]["description"], "Health check");
  // Index 14 is doc.delete, counting from rpc.discover at 0.
  EXPECT_EQ(methods[14]["description"], "Delete documents matching a term");
}

TEST(OpenRpcTest, MembersAreWrittenInAscendingKeyOrder) {
  // dump() with no arguments gives the compact form, so the expected text has no spaces between
  // members.
  const std::string text = openrpc_discover().dump();
  // rfind with position 0 can only match at the start, so this asserts the text begins with the
  // info member, since "info" sorts before "methods" and "openrpc".
  EXPECT_EQ(text.rfind(R"({"info":{"description":"A Morvane-based full-text search server",)", 0),
            0u);
  // Inside a method the keys come out as description, name, params, result, the ascending order,
  // not the order method_json lists them.
  EXPECT_NE(text.find(R"({"description":"Returns the OpenRPC discovery document","name":"rpc.discover","params":[],"result":{"name":"OpenRPC Schema","schema":{"type":"object"}}})"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk
