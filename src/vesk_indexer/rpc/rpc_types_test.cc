/*
 * Tests the request decoder's accepted and refused envelopes, with exact error texts, and the
 * response encoder's member order.
 */
#include "vesk_indexer/rpc/rpc_types.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(RpcTypesTest, DecodesTheEnvelope) {
  // Members arrive in reverse order with a trailing line feed; jsonrpc "1.0" is kept as sent, and
  // params and id may be any JSON.
  auto r = decode_request(R"({"id":{"b":[1]},"params":[1,"x"],"method":"db.list","jsonrpc":"1.0"})" "\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->jsonrpc, "1.0");
  EXPECT_EQ(r->method, "db.list");
  EXPECT_EQ(r->params, Json::parse(R"([1,"x"])"));
  EXPECT_EQ(r->id, Json::parse(R"({"b":[1]})"));

  auto bare = decode_request(R"({"jsonrpc":"2.0","method":"m"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->params.is_null());
  EXPECT_TRUE(bare->id.is_null());
}

TEST(RpcTypesTest, RefusesMalformedEnvelopes) {
  struct Row {
    const char* line;
    const char* expected;
  };
  const Row rows[] = {
      {R"([{"jsonrpc":"2.0","method":"m"}])", "invalid type: array, expected struct RpcRequest"},
      {R"({"method":"m"})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0"})", "missing field `method`"},
      {R"({"jsonrpc":2,"method":"m"})", "invalid type: integer 2, expected a string for field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","method":null})", "invalid type: null null, expected a string for field `method`"},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"id":2})", "duplicate field `id`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    auto r = decode_request(row.line);
    ASSERT_FALSE(r);
    // Errors are compared whole, so any change to the wording in rpc_types.cc or the reader must
    // be mirrored in these rows.
    EXPECT_EQ(r.error(), row.expected);
  }
}

TEST(RpcTypesTest, EncodesEnvelopeInOrderAndResultKeysSorted) {
  Json result = {{"zeta", 1}, {"alpha", {{"y", true}, {"b", nullptr}}}};
  // The envelope stays jsonrpc, result, id while keys inside the result, at every depth, come out
  // sorted: alpha before zeta, b before y.
  EXPECT_EQ(encode_response(RpcResponse::success(7, result)),
            R"({"jsonrpc":"2.0","result":{"alpha":{"b":null,"y":true},"zeta":1},"id":7})");
  EXPECT_EQ(encode_response(RpcResponse::error(nullptr, -32700, "Parse error: x")),
            R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: x"},"id":null})");
  // A string id is escaped in the output like any other JSON string.
  EXPECT_EQ(encode_response(RpcResponse::success("a\"b", Json::array())),
            R"({"jsonrpc":"2.0","result":[],"id":"a\"b"})");
}

}  // namespace
}  // namespace vesk
