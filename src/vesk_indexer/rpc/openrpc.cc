/*
 * Builds the OpenRPC discovery document from a fixed table of method descriptions.
 * openrpc_discover lists the methods in a local array, method_json turns each entry into its JSON
 * form, and the results are pushed in table order under `methods` beside the fixed `openrpc` and
 * `info` members. Nothing is cached or shared, so each call rebuilds the same document.
 */
#include "vesk_indexer/rpc/openrpc.h"

#include <initializer_list>
#include <optional>
#include <utility>

namespace vesk {
namespace {

using nlohmann::json;

// One entry of a method's params list; `required` false leaves the member out of the output rather
// than writing false.
struct Param {
  const char* name;
  // The JSON type of the parameter; nullptr for any JSON value, which the
  // schema {} (matching everything) describes.
  const char* type;
  bool required;
};

// One member of a result schema, described by its JSON type name alone.
struct Property {
  const char* name;
  const char* type;
};

// One method row; an empty `result_properties` gives a result schema of type object with no
// properties member.
struct Method {
  const char* name;
  const char* description;
  std::initializer_list<Param> params;
  const char* result_name;
  std::initializer_list<Property> result_properties;
};

json type_schema(const char* type) { return json{{"type", type}}; }

// Writes params in the order given, each with name, schema and, only when required, "required":
// true. For {"value", nullptr, true} the schema is {}, so any value matches.
json method_json(const Method& method) {
  json params = json::array();
  for (const Param& param : method.params) {
    json p = {{"name", param.name}};
    p["schema"] = param.type != nullptr ? type_schema(param.type) : json::object();
    if (param.required) p["required"] = true;
    params.push_back(std::move(p));
  }
  json schema = type_schema("object");
  // The properties member appears only when there is at least one property, so db.list's result
  // schema is just {"type":"object"}.
  if (method.result_properties.size() != 0) {
    json properties = json::object();
    for (const Property& property : method.result_properties) {
      properties[property.name] = type_schema(property.type);
    }
    schema["properties"] = std::move(properties);
  }
  // nlohmann::json keeps object keys in ascending order, so the dump reads description, name,
  // params, result whatever the order written here.
  return json{{"name", method.name},
              {"description", method.description},
              {"params", std::move(params)},
              {"result", json{{"name", method.result_name}, {"schema", std::move(schema)}}}};
}

}  // namespace

json openrpc_discover() {
  const Method methods[] = {
      {"rpc.discover", "Returns the OpenRPC discovery document", {}, "OpenRPC Schema", {}},
      {"rpc.health", "Health check", {}, "HealthResult", {{"status", "string"}}},
      {"server.ping",
       "Health check with version",
       {},
       "PingResult",
       {{"status", "string"}, {"version", "string"}}},
      {"server.stats",
       "Server statistics",
       {},
       "StatsResult",
       {{"uptime_secs", "integer"}, {"databases", "integer"}, {"total_docs", "integer"}}},
      {"server.exit",
       "Initiate a clean server shutdown",
       {},
       "ExitResult",
       {{"success", "boolean"}, {"message", "string"}}},
      {"db.list", "List all available databases/indexes", {}, "DatabaseList", {}},
      {"db.create",
       "Create a new database/index with a schema",
       {{"name", "string", true}, {"schema", "object", true}},
       "CreateResult",
       {}},
      {"db.delete", "Delete a database/index", {{"name", "string", true}}, "DeleteResult", {}},
      {"db.close",
       "Close a database/index to free memory",
       {{"name", "string", true}},
       "CloseResult",
       {}},
      {"db.select",
       "Select a database/index for subsequent operations",
       {{"name", "string", true}},
       "SelectResult",
       {}},
      {"db.info", "Get information about the currently selected database", {}, "InfoResult", {}},
      {"schema.get", "Get the schema of the current database", {}, "SchemaResult", {}},
      {"doc.add", "Add a single document", {{"document", "object", true}}, "AddResult", {}},
      {"doc.add_batch",
       "Add multiple documents in a batch",
       {{"documents", "array", true}},
       "BatchAddResult",
       {}},
      {"doc.delete",
       "Delete documents matching a term",
       {{"field", "string", true}, {"value", nullptr, true}},
       "DeleteResult",
       {}},
      {"index.commit", "Commit pending changes to the index", {}, "CommitResult", {}},
      {"index.reload", "Reload the index to see committed changes", {}, "ReloadResult", {}},
      {"search.query",
       "Execute a search query",
       {{"query", "object", true}, {"limit", "integer", false}, {"offset", "integer", false}},
       "SearchResult",
       {}},
      {"search.count",
       "Count documents matching a query",
       {{"query", "object", true}},
       "CountResult",
       {}},
  };
  json list = json::array();
  // The array keeps table order, which is the order clients and tests see; moving an entry shifts
  // every later index.
  for (const Method& method : methods) list.push_back(method_json(method));
  return json{{"openrpc", "1.2.6"},
              {"info",
               {{"title", "VeskIndex API"},
                {"description", "A Morvane-based full-text search server"},
                {"version", "0.1.3"}}},
              {"methods", std::move(list)}};
}

}  // namespace vesk
