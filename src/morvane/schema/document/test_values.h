// Shared test fixtures: one OwnedValue of every kind, for the document tests.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "morvane/schema/document/owned_value.h"

namespace morvane::testing {

// A pre-tokenized "hello world" with two tokens over the byte ranges 0-5 and 6-11, at positions 0
// and 1. Only the second token sets position_length, to 2, so the fixture holds one token with an
// explicitly chosen length.
inline PreTokenizedString sample_pre_tokenized() {
  PreTokenizedString value;
  value.text = "hello world";
  Token hello;
  hello.offset_from = 0;
  hello.offset_to = 5;
  hello.position = 0;
  hello.text = "hello";
  Token world;
  world.offset_from = 6;
  world.offset_to = 11;
  world.position = 1;
  world.text = "world";
  world.position_length = 2;
  value.tokens = {hello, world};
  return value;
}

// Every leaf kind, with boundary payloads where the kind has them.
inline std::vector<OwnedValue> sample_leaves() {
  // Boundary payloads include both ends of u64, the minimum i64, negative zero, NaN, negative
  // infinity, the smallest subnormal double, an empty string and empty bytes, the root facet,
  // DateTime::min() and an all-ones IPv6 address. One string mixes a multi-byte UTF-8 sequence
  // with double quotes.
  return {
      OwnedValue(),
      OwnedValue::from_str(""),
      OwnedValue::from_str("caf\xC3\xA9 \"quoted\""),
      OwnedValue::from_u64(0),
      OwnedValue::from_u64(std::numeric_limits<uint64_t>::max()),
      OwnedValue::from_i64(std::numeric_limits<int64_t>::min()),
      OwnedValue::from_i64(-1),
      OwnedValue::from_f64(-0.0),
      OwnedValue::from_f64(std::numeric_limits<double>::quiet_NaN()),
      OwnedValue::from_f64(-std::numeric_limits<double>::infinity()),
      OwnedValue::from_f64(std::numeric_limits<double>::denorm_min()),
      OwnedValue::from_bool(false),
      OwnedValue::from_bool(true),
      OwnedValue::from_date(DateTime::from_timestamp_nanos(1'704'164'645'123'456'789)),
      OwnedValue::from_date(DateTime::min()),
      OwnedValue::from_facet(Facet::from_text("/a/b c").value()),
      OwnedValue::from_facet(Facet::root()),
      OwnedValue::from_bytes({}),
      OwnedValue::from_bytes({0, 1, 0xFF}),
      OwnedValue::from_ip_addr(Ipv6Addr::from_ipv4(192, 168, 1, 2)),
      OwnedValue::from_ip_addr(Ipv6Addr::from_u128(~u128{0})),
      OwnedValue::from_pre_tok_str(sample_pre_tokenized()),
  };
}

// Nested containers, including empty ones and a repeated object key.
inline OwnedValue sample_tree() {
  // The key "z" is appended twice, so the inner object carries a repeated key with two different
  // values.
  OwnedValue::Object inner;
  inner.emplace_back("z", OwnedValue::from_i64(1));
  inner.emplace_back("a", OwnedValue::from_array({}));
  inner.emplace_back("z", OwnedValue::from_str("again"));
  OwnedValue::Array array;
  array.push_back(OwnedValue::from_object(std::move(inner)));
  array.push_back(OwnedValue::from_array({OwnedValue::from_array({OwnedValue::from_bool(true)})}));
  array.push_back(OwnedValue::from_object({}));
  // The three containers come first, followed by every leaf from sample_leaves(), so one tree
  // covers every leaf kind as well.
  for (OwnedValue& leaf : sample_leaves()) array.push_back(std::move(leaf));
  OwnedValue::Object root;
  root.emplace_back("list", OwnedValue::from_array(std::move(array)));
  // An empty key holding a null value sits at the root.
  root.emplace_back("", OwnedValue());
  return OwnedValue::from_object(std::move(root));
}

// `depth` arrays nested in each other around a single 0u64.
inline OwnedValue nested_arrays(size_t depth) {
  // The nesting is built from the inside out: each pass moves the current value into a one-element
  // array. Depth 0 returns the bare 0, and depth 2 returns [[0]].
  OwnedValue value = OwnedValue::from_u64(0);
  for (size_t i = 0; i < depth; ++i) {
    OwnedValue::Array wrapper;
    wrapper.push_back(std::move(value));
    value = OwnedValue::from_array(std::move(wrapper));
  }
  return value;
}

}  // namespace morvane::testing
