/*
 * Tests RpcHandler against one IndexManager whose base directory is a fresh temporary directory
 * per test. Most tests call handle_blocking through the fixture's call, ok and fails helpers,
 * which fix the request id at 7 and check that exactly one of result and error came back. Several
 * handlers built over the same manager_ act as separate connections, so selection, close and
 * delete can be observed across them. The tests cover parameter decoding, unknown methods,
 * database lifecycle, document writes, deletes by term, search ranking, paging and counting, and
 * error codes. The last test drives the coroutine handle() on an io_context.
 */
#include "vesk_indexer/handlers/rpc_handler.h"

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "morvane/directory/test_util.h"

namespace vesk {
namespace {

using morvane::testing::TempDir;

// Every create in the suite uses this schema: a tokenized text field title, a raw str field tag
// and an unsigned u64 field n. The delete and search tests depend on these three types.
const Json NOTES_SCHEMA = Json{{"fields", Json::array({Json{{"name", "title"}, {"type", "text"}},
                                                      Json{{"name", "tag"}, {"type", "str"}},
                                                      Json{{"name", "n"}, {"type", "u64"}}})}};

// One server's manager with any number of connections over it.
class RpcHandlerTest : public ::testing::Test {
 protected:
  // Null params by default; methods that need params answer that with Invalid params (the first
  // row of the decoding table).
  RpcResponse call(RpcHandler& handler, const std::string& method, Json params = nullptr) {
    return handler.handle_blocking(RpcRequest{"2.0", method, std::move(params), Json(7)});
  }
  // The result of a call that must succeed.
  Json ok(RpcHandler& handler, const std::string& method, Json params = nullptr) {
    RpcResponse response = call(handler, method, std::move(params));
    EXPECT_EQ(response.id, 7);
    // The streamed message dereferences error_info, but it is only evaluated when the expectation
    // fails, that is when error_info is set.
    EXPECT_FALSE(response.error_info) << method << ": " << response.error_info->message;
    // A failed call yields a null Json, so later indexing into it fails its expectation instead of
    // crashing the test.
    return response.result.value_or(Json());
  }
  // The error of a call that must fail.
  RpcError fails(RpcHandler& handler, const std::string& method, Json params = nullptr) {
    RpcResponse response = call(handler, method, std::move(params));
    EXPECT_EQ(response.id, 7);
    // As in ok(), result is dereferenced only when it is present.
    EXPECT_FALSE(response.result) << method << " answered " << response.result->dump();
    return response.error_info.value_or(RpcError{});
  }
  void create_and_select(RpcHandler& handler, const std::string& name) {
    ok(handler, "db.create", Json{{"name", name}, {"schema", NOTES_SCHEMA}});
    ok(handler, "db.select", Json{{"name", name}});
  }

  TempDir base_;
  // Declared after base_, so it is built after the directory exists and destroyed before it; the
  // manager's destructor joins its blocking pool while the directory is still there.
  std::shared_ptr<IndexManager> manager_ = std::make_shared<IndexManager>(base_.path());
};

// Params are accepted by name (object) or by position (array, as in the select at 127). Each row
// must fail with INVALID_PARAMS; a null message means only the prefix is checked, because the
// wording of that schema error is not pinned.
TEST_F(RpcHandlerTest, ParameterDecodingFailuresAreInvalidParams) {
  RpcHandler handler(manager_);
  ok(handler, "db.create", Json{{"name", "notes"}, {"schema", NOTES_SCHEMA}});
  ok(handler, "db.select", Json::array({"notes"}));
  struct Row {
    const char* method;
    Json params;
    const char* message;
  };
  const Row rows[] = {
      {"db.select", nullptr, "Invalid params: invalid type: null, expected struct NameParams"},
      {"db.select", Json::object(), "Invalid params: missing field `name`"},
      {"db.select", Json::array(), "Invalid params: invalid length 0, expected struct NameParams with 1 elements"},
      {"db.select", Json::array({5}), "Invalid params: invalid type: integer `5`, expected a string"},
      {"db.delete", Json{{"nam", "notes"}}, "Invalid params: missing field `name`"},
      {"db.close", "notes", "Invalid params: invalid type: string \"notes\", expected struct NameParams"},
      {"db.create", Json{{"name", "x"}}, "Invalid params: missing field `schema`"},
      {"db.create", Json::array({"x"}), "Invalid params: invalid length 1, expected struct CreateParams with 2 elements"},
      {"db.create", Json{{"name", "x"}, {"schema", Json{{"fields", 3}}}}, nullptr},
      {"doc.add", Json::object(), "Invalid params: missing field `document`"},
      {"doc.add_batch", Json{{"documents", Json::object()}}, "Invalid params: invalid type: map, expected a sequence"},
      {"doc.delete", Json{{"field", "tag"}}, "Invalid params: missing field `value`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.params.dump());
    RpcError error = fails(handler, row.method, row.params);
    EXPECT_EQ(error.code, INVALID_PARAMS);
    if (row.message != nullptr) {
      EXPECT_EQ(error.message, row.message);
    } else {
      // rfind with position 0 is a starts-with test.
      EXPECT_EQ(error.message.rfind("Invalid params: ", 0), 0u) << error.message;
    }
  }
  // No failed create left a database behind; the selection survived.
  EXPECT_EQ(ok(handler, "db.list")["databases"].size(), 1u);
  EXPECT_EQ(ok(handler, "db.info")["name"], "notes");
}

TEST_F(RpcHandlerTest, UnknownMethodIsNotFound) {
  RpcHandler handler(manager_);
  // Method names match exactly: "db.List" differs only in case, "" is empty, and "rpc.health" is
  // no method at all. Each name is echoed back in the message.
  for (const char* method : {"db.List", "nope", "", "rpc.health"}) {
    SCOPED_TRACE(method);
    RpcError error = fails(handler, method);
    EXPECT_EQ(error.code, METHOD_NOT_FOUND);
    EXPECT_EQ(error.message, std::string("Method not found: ") + method);
  }
}

// In this suite -32003 comes with "No database selected" and -32001 with "Database not found".
TEST_F(RpcHandlerTest, SelectionIsPerConnectionAndOnlyByName) {
  RpcHandler a(manager_);
  RpcHandler b(manager_);
  RpcError none = fails(a, "db.info");
  EXPECT_EQ(none.code, -32003);
  EXPECT_EQ(none.message, "No database selected");

  create_and_select(a, "notes");
  RpcError unknown = fails(a, "db.select", Json{{"name", "missing"}});
  EXPECT_EQ(unknown.code, -32001);
  EXPECT_EQ(unknown.message, "Database not found: missing");
  EXPECT_EQ(ok(a, "db.info")["name"], "notes") << "a failed select keeps the selection";
  EXPECT_EQ(fails(b, "schema.get").code, -32003) << "selections are per connection";

  // Another connection closing the database does not unselect it here: the
  // next call opens it again.
  ok(b, "db.select", Json{{"name", "notes"}});
  // was_open is true because create left the database open in the shared manager; closing it drops
  // it from the manager for every connection.
  Json closed = ok(b, "db.close", Json{{"name", "notes"}});
  EXPECT_EQ(closed, (Json{{"success", true}, {"was_open", true}}));
  EXPECT_EQ(fails(b, "db.info").code, -32003) << "closing the selected database unselects it";
  EXPECT_FALSE(manager_->is_open("notes"));
  // a still names "notes", so get_selected_index opens it again through the manager.
  EXPECT_EQ(ok(a, "db.info")["name"], "notes");
  EXPECT_TRUE(manager_->is_open("notes"));

  // Deleted by another connection: surfaces as not found here.
  ok(b, "db.delete", Json{{"name", "notes"}});
  // Reopening the deleted name now fails as not found, and close checks the disk before the open
  // table, so it fails the same way.
  EXPECT_EQ(fails(a, "db.info").code, -32001);
  EXPECT_EQ(fails(b, "db.close", Json{{"name", "notes"}}).code, -32001);
}

TEST_F(RpcHandlerTest, CreateListInfoAndSchema) {
  RpcHandler handler(manager_);
  // Positional create takes [name, schema].
  Json created = ok(handler, "db.create", Json::array({"notes", NOTES_SCHEMA}));
  EXPECT_EQ(created, (Json{{"success", true}, {"name", "notes"}}));
  EXPECT_EQ(fails(handler, "db.info").code, -32003) << "create does not select";
  RpcError exists = fails(handler, "db.create", Json{{"name", "notes"}, {"schema", NOTES_SCHEMA}});
  EXPECT_EQ(exists.code, -32002);
  EXPECT_EQ(exists.message, "Database already exists: notes");

  Json selected = ok(handler, "db.select", Json{{"name", "notes"}});
  EXPECT_EQ(selected, (Json{{"success", true}, {"name", "notes"}, {"doc_count", 0}}));
  Json schema = ok(handler, "schema.get");
  ASSERT_EQ(schema["fields"].size(), 3u);
  EXPECT_EQ(schema["fields"][0]["name"], "title");
  EXPECT_EQ(schema["fields"][0]["type"], "text");
  EXPECT_EQ(schema["fields"][1]["type"], "str");
  EXPECT_EQ(schema["fields"][2]["type"], "u64");

  Json info = ok(handler, "db.info");
  EXPECT_EQ(info["name"], "notes");
  EXPECT_EQ(info["doc_count"], 0);
  EXPECT_EQ(info["segment_count"], 0);
  // Measured right after db.info with no write in between, so the sizes must agree byte for byte.
  auto size = dir_size(base_.path() / "notes");
  ASSERT_TRUE(size);
  EXPECT_EQ(info["size_bytes"], *size);

  Json listed = ok(handler, "db.list");
  ASSERT_EQ(listed["databases"].size(), 1u);
  EXPECT_EQ(listed["databases"][0]["name"], "notes");
  EXPECT_EQ(listed["databases"][0]["size_bytes"], *size);

  // uptime_secs is expected to be 0, which holds only while less than a second has passed since
  // the handler was built.
  Json stats = ok(handler, "server.stats");
  EXPECT_EQ(stats, (Json{{"uptime_secs", 0}, {"databases", 1}, {"total_docs", 0}}));
}

TEST_F(RpcHandlerTest, DocumentsAddDeleteCommitReload) {
  RpcHandler handler(manager_);
  create_and_select(handler, "notes");
  // An empty batch still succeeds, with count 0 and opstamp 0.
  Json empty = ok(handler, "doc.add_batch", Json{{"documents", Json::array()}});
  EXPECT_EQ(empty, (Json{{"success", true}, {"count", 0}, {"opstamp", 0}}));

  Json one = ok(handler, "doc.add", Json{{"document", Json{{"title", "Hello World"}, {"tag", "a"}, {"n", 1}}}});
  EXPECT_EQ(one["success"], true);
  Json batch = ok(handler, "doc.add_batch",
                  Json{{"documents", Json::array({Json{{"title", "other"}, {"tag", "b"}, {"n", 2}},
                                                  Json{{"title", "third"}, {"tag", "Hello World"}, {"n", 3}}})}});
  EXPECT_EQ(batch["count"], 2);
  // Each write gets a larger opstamp than the writes before it.
  EXPECT_GT(batch["opstamp"].get<uint64_t>(), one["opstamp"].get<uint64_t>());

  // A batch stops at its first bad document; those before it stay added.
  RpcError bad = fails(handler, "doc.add_batch",
                       Json{{"documents", Json::array({Json{{"tag", "c"}}, Json{{"nope", 1}}, Json{{"tag", "d"}}})}});
  EXPECT_EQ(bad.code, -32007);
  EXPECT_EQ(bad.message, "Field not found: nope");
  // A document that is not an object is refused with its own code.
  EXPECT_EQ(fails(handler, "doc.add", Json{{"document", 5}}).code, -32006);

  struct Row {
    const char* label;
    Json params;
    int32_t code;
    const char* message;
  };
  // A fraction is refused as numeric, while a boolean, null or array is refused because it is
  // neither string nor number; an unknown field gets the same code as an unknown field in a
  // document.
  const Row refused[] = {
      {"fraction", Json{{"field", "n"}, {"value", 3.5}}, INVALID_PARAMS, "Invalid numeric value"},
      {"boolean", Json{{"field", "n"}, {"value", true}}, INVALID_PARAMS, "Value must be string or number"},
      {"null", Json{{"field", "n"}, {"value", nullptr}}, INVALID_PARAMS, "Value must be string or number"},
      {"array", Json{{"field", "tag"}, {"value", Json::array({"a"})}}, INVALID_PARAMS, "Value must be string or number"},
      {"unknown field", Json{{"field", "nope"}, {"value", "a"}}, -32007, "Field not found: nope"},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.label);
    RpcError error = fails(handler, "doc.delete", row.params);
    EXPECT_EQ(error.code, row.code);
    EXPECT_EQ(error.message, row.message);
  }

  // Text is deleted verbatim: "Hello World" is no token of the tokenized
  // title, but is the whole value of the raw tag of the third document.
  ok(handler, "doc.delete", Json{{"field", "title"}, {"value", "Hello World"}});
  ok(handler, "doc.delete", Json{{"field", "tag"}, {"value", "Hello World"}});
  // Parsed from a request line, 2 is stored unsigned; built here it is signed.
  // Either way a non-negative integer deletes by its unsigned term.
  ok(handler, "doc.delete", Json{{"field", "n"}, {"value", Json::parse("2")}});
  ok(handler, "doc.delete", Json{{"field", "n"}, {"value", 1}});
  // Trace of the four deletes before this commit: the title delete matches no term; tag "Hello
  // World" removes the third document, n=2 the second and n=1 the first. That leaves only tag c
  // out of four.
  Json committed = ok(handler, "index.commit");
  EXPECT_EQ(committed["success"], true);
  EXPECT_GT(committed["opstamp"].get<uint64_t>(), batch["opstamp"].get<uint64_t>());
  EXPECT_EQ(ok(handler, "index.reload"), (Json{{"success", true}}));
  // Left: the document with tag c from the failed batch.
  EXPECT_EQ(ok(handler, "db.info")["doc_count"], 1);
  // db.select reports doc_count from the reloaded reader, the same as db.info.
  EXPECT_EQ(ok(handler, "db.select", Json{{"name", "notes"}})["doc_count"], 1);
}

TEST_F(RpcHandlerTest, DeleteTermFollowsTheSignOfTheInteger) {
  RpcHandler handler(manager_);
  Json schema{{"fields", Json::array({Json{{"name", "d"}, {"type", "i64"}}})}};
  ok(handler, "db.create", Json{{"name", "signed"}, {"schema", schema}});
  ok(handler, "db.select", Json{{"name", "signed"}});
  // Three documents, -5 twice and 7 once; deleting -5 removes two, deleting 7 removes none, so 3 -
  // 2 = 1 remains.
  for (int64_t d : {-5, -5, 7}) ok(handler, "doc.add", Json{{"document", Json{{"d", d}}}});
  // -5 gives a signed term and deletes both; 7 gives an unsigned term, which
  // no document of a signed field holds.
  ok(handler, "doc.delete", Json{{"field", "d"}, {"value", -5}});
  ok(handler, "doc.delete", Json{{"field", "d"}, {"value", 7}});
  ok(handler, "index.commit");
  ok(handler, "index.reload");
  EXPECT_EQ(ok(handler, "db.info")["doc_count"], 1);
}

TEST_F(RpcHandlerTest, SearchRanksPagesAndCounts) {
  RpcHandler handler(manager_);
  create_and_select(handler, "notes");
  // Document n holds "apple" n times (n = 1..25), so the ranking is by n,
  // highest first; five more documents do not match.
  Json documents = Json::array();
  // For n 1..25 the title is "apple " repeated n times; for n 26..30 it is "pear". Every tag is
  // "t" followed by n.
  for (uint64_t n = 1; n <= 30; ++n) {
    std::string title = n <= 25 ? "" : "pear";
    for (uint64_t i = 0; n <= 25 && i < n; ++i) title += "apple ";
    documents.push_back(Json{{"title", title}, {"tag", "t" + std::to_string(n)}, {"n", n}});
  }
  ok(handler, "doc.add_batch", Json{{"documents", documents}});
  const Json apple{{"type", "match"}, {"field", "title"}, {"value", "apple"}};
  // Not searchable before the commit and reload.
  EXPECT_EQ(ok(handler, "search.count", Json{{"query", apple}})["count"], 0);
  ok(handler, "index.commit");
  ok(handler, "index.reload");

  const auto ranks = [](const Json& result) {
    std::vector<uint64_t> ns;
    for (const Json& hit : result["hits"]) ns.push_back(hit["doc"]["n"].get<uint64_t>());
    return ns;
  };
  Json everything = ok(handler, "search.query", Json{{"query", apple}, {"limit", 100}});
  EXPECT_EQ(everything["total_hits"], 25);
  ASSERT_EQ(everything["hits"].size(), 25u);
  std::vector<uint64_t> full = ranks(everything);
  // full is n from 25 down to 1: full[0] = 25, full[24] = 1.
  for (size_t i = 0; i < full.size(); ++i) EXPECT_EQ(full[i], 25 - i) << i;
  const Json& best = everything["hits"][0];
  EXPECT_EQ(best["doc"]["tag"], "t25");
  EXPECT_TRUE(best["score"].is_number_float());
  // Scores are written in the shortest form of their 32-bit float.
  const float best_score = static_cast<float>(best["score"].get<double>());
  // fmt's "{}" prints the shortest form that reads back as the same float, so the JSON text must
  // equal it.
  EXPECT_EQ(best["score"].dump(), fmt::format("{}", best_score));
  EXPECT_TRUE(everything["took_ms"].is_number_unsigned());

  struct Page {
    const char* label;
    Json params;
    size_t first, count;  // a slice of the full ranking
  };
  // With the largest values, offset plus limit passes the range of uint64; such rows expect an
  // empty page or the whole tail, never an error.
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // The positional form is [query, limit, offset]: [apple, 3, 20] skips 20 ranks and takes 3, so
  // full[20..22] = n 5, 4, 3.
  const Page pages[] = {
      {"default limit", Json{{"query", apple}}, 0, 10},
      {"offset 5 limit 10", Json{{"query", apple}, {"offset", 5}, {"limit", 10}}, 5, 10},
      {"by position", Json::array({apple, 3, 20}), 20, 3},
      {"by position, defaults", Json::array({apple}), 0, 10},
      {"null-free object, limit only", Json{{"query", apple}, {"limit", 4}}, 0, 4},
      {"offset past the matches", Json{{"query", apple}, {"offset", 25}}, 25, 0},
      {"largest limit", Json{{"query", apple}, {"limit", max}}, 0, 25},
      {"largest limit and offset", Json{{"query", apple}, {"limit", max}, {"offset", max}}, 25, 0},
      {"largest offset", Json{{"query", apple}, {"limit", 1}, {"offset", max}}, 25, 0},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.label);
    Json result = ok(handler, "search.query", page.params);
    EXPECT_EQ(result["total_hits"], 25);
    std::vector<uint64_t> want(full.begin() + page.first, full.begin() + page.first + page.count);
    EXPECT_EQ(ranks(result), want);
  }

  struct Count {
    Json query;
    uint64_t count;
  };
  // A whitespace-only match counts all 30, as does "apple pear" (25 apple plus 5 pear). Term n=7
  // finds one, apple without tag t3 finds 24, and an empty boolean finds none.
  const Count counts[] = {
      {apple, 25},
      {Json{{"type", "all"}}, 30},
      {Json{{"type", "match"}, {"field", "title"}, {"value", "  "}}, 30},
      {Json{{"type", "match"}, {"field", "title"}, {"value", "apple pear"}}, 30},
      {Json{{"type", "term"}, {"field", "n"}, {"value", 7}}, 1},
      {Json{{"type", "boolean"}, {"must", Json::array({apple})},
            {"must_not", Json::array({Json{{"type", "term"}, {"field", "tag"}, {"value", "t3"}}})}}, 24},
      {Json{{"type", "boolean"}}, 0},
  };
  for (const Count& row : counts) {
    SCOPED_TRACE(row.query.dump());
    EXPECT_EQ(ok(handler, "search.count", Json{{"query", row.query}})["count"], row.count);
    // The same count by position, then as total_hits of a query.
    EXPECT_EQ(ok(handler, "search.count", Json::array({row.query}))["count"], row.count);
    EXPECT_EQ(ok(handler, "search.query", Json{{"query", row.query}})["total_hits"], row.count);
  }
}

TEST_F(RpcHandlerTest, SearchErrors) {
  RpcHandler handler(manager_);
  const Json all{{"type", "all"}};
  // Before any selection, both search methods fail as not selected.
  EXPECT_EQ(fails(handler, "search.query", Json{{"query", all}}).code, -32003);
  EXPECT_EQ(fails(handler, "search.count", Json{{"query", all}}).code, -32003);
  create_and_select(handler, "notes");
  struct Row {
    const char* method;
    Json params;
    int32_t code;
    const char* message;
  };
  // Limit 0 is refused by a check of its own; -1, a string and a fraction fail decoding as usize.
  // The unknown query type's wording is not pinned, a range needs a bound, an unknown field keeps
  // its code, and a string term on the u64 field is an invalid query.
  const Row rows[] = {
      {"search.query", Json::object(), INVALID_PARAMS, "Invalid params: missing field `query`"},
      {"search.count", Json::array(), INVALID_PARAMS,
       "Invalid params: invalid length 0, expected struct CountParams with 1 elements"},
      {"search.query", Json{{"query", all}, {"limit", 0}}, INVALID_PARAMS,
       "Invalid params: limit must be at least 1"},
      {"search.query", Json{{"query", all}, {"limit", -1}}, INVALID_PARAMS,
       "Invalid params: invalid value: integer `-1`, expected usize"},
      {"search.query", Json{{"query", all}, {"offset", "5"}}, INVALID_PARAMS,
       "Invalid params: invalid type: string \"5\", expected usize"},
      {"search.query", Json{{"query", all}, {"offset", 1.5}}, INVALID_PARAMS,
       "Invalid params: invalid type: floating point `1.5`, expected usize"},
      {"search.query", Json{{"query", Json{{"type", "nope"}}}}, INVALID_PARAMS, nullptr},
      {"search.count", Json{{"query", Json{{"type", "range"}, {"field", "n"}}}}, INVALID_PARAMS,
       "Invalid params: range needs at least one of gt, gte, lt, lte"},
      {"search.count", Json{{"query", Json{{"type", "term"}, {"field", "nope"}, {"value", 1}}}}, -32007,
       "Field not found: nope"},
      {"search.query", Json{{"query", Json{{"type", "term"}, {"field", "n"}, {"value", "x"}}}}, -32005,
       "Invalid query: Expected unsigned integer value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.params.dump());
    RpcError error = fails(handler, row.method, row.params);
    EXPECT_EQ(error.code, row.code);
    if (row.message != nullptr) {
      EXPECT_EQ(error.message, row.message);
    }
  }
}

TEST_F(RpcHandlerTest, DeleteAndCloseClearTheSelectionEvenWhenTheyFail) {
  RpcHandler handler(manager_);
  create_and_select(handler, "notes");
  ok(handler, "doc.add", Json{{"document", Json{{"tag", "x"}}}});
  Json closed = ok(handler, "db.close", Json{{"name", "notes"}});
  EXPECT_EQ(closed["was_open"], true);
  // The name still exists on disk, so a second close succeeds, reporting was_open false.
  EXPECT_EQ(ok(handler, "db.close", Json{{"name", "notes"}})["was_open"], false);
  ok(handler, "db.select", Json{{"name", "notes"}});
  // The document was added but never committed, so reopening after close finds none.
  EXPECT_EQ(ok(handler, "db.info")["doc_count"], 0) << "closing dropped the uncommitted document";

  // Deleted by another connection: this one's delete fails, and still
  // clears the selection (a kept selection would answer -32001 below).
  RpcHandler other(manager_);
  ok(other, "db.delete", Json{{"name", "notes"}});
  // The directory is already gone, so delete fails as not found, yet the selection is cleared all
  // the same.
  EXPECT_EQ(fails(handler, "db.delete", Json{{"name", "notes"}}).code, -32001);
  EXPECT_EQ(fails(handler, "db.info").code, -32003);
}

// Each request is moved into handle(), which runs its blocking part on the manager's pool and
// resumes here. The thread that records resumed_on is the one executing the coroutine at its end.
asio::awaitable<void> run_requests(RpcHandler& handler, std::vector<RpcResponse>& responses,
                                   std::thread::id& resumed_on) {
  std::vector<RpcRequest> requests{
      {"2.0", "db.create", Json{{"name", "notes"}, {"schema", NOTES_SCHEMA}}, Json(1)},
      {"2.0", "db.list", nullptr, Json(2)},
      {"2.0", "server.ping", nullptr, Json(3)},
  };
  for (RpcRequest& request : requests) {
    // Awaited one at a time, so the responses keep the order of the requests.
    RpcResponse response = co_await handler.handle(std::move(request));
    responses.push_back(std::move(response));
  }
  resumed_on = std::this_thread::get_id();
}

TEST_F(RpcHandlerTest, HandleRunsOnAnEventLoopAndResumesThere) {
  RpcHandler handler(manager_);
  asio::io_context io;
  std::vector<RpcResponse> responses;
  std::thread::id loop_thread = std::this_thread::get_id();
  std::thread::id resumed_on;
  // The completion handler sees an exception_ptr that is non-null only if the coroutine threw.
  asio::co_spawn(io, run_requests(handler, responses, resumed_on),
                 [](std::exception_ptr e) { EXPECT_FALSE(e); });
  // run() executes on this thread, so loop_thread is the loop's thread.
  io.run();
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(resumed_on, loop_thread) << "the coroutine resumes on its own executor";
  for (size_t i = 0; i < responses.size(); ++i) {
    SCOPED_TRACE(i);
    // Ids 1 to 3 are echoed back in request order.
    EXPECT_EQ(responses[i].id, static_cast<int>(i + 1));
    EXPECT_FALSE(responses[i].error_info);
  }
  EXPECT_EQ((*responses[1].result)["databases"][0]["name"], "notes");
  // server.ping answers with the version constant from the header.
  EXPECT_EQ((*responses[2].result)["version"], SERVER_VERSION);
}

}  // namespace
}  // namespace vesk
