// Helpers shared by the FST tests: building an FST from sorted pairs and
// opening bytes from a heap block of exactly their length (test_util/bytes.h),
// so that AddressSanitizer reports any read past the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/write.h"
#include "morvane/fst/builder.h"
#include "morvane/fst/fst.h"
#include "morvane/test_util/bytes.h"

namespace morvane::fst::testing {

using test_util::Bytes;
using test_util::exact_bytes;
using test_util::span_of;
using test_util::string_of;
using Oracle = std::map<std::string, uint64_t>;

// The FST bytes of `pairs`, inserted in the map's (byte) order.
inline Bytes build_fst(const Oracle& pairs) {
  Bytes out;
  VecWriter writer(out);
  auto builder = Builder::create(writer);
  EXPECT_TRUE(builder);
  for (const auto& [key, value] : pairs) {
    auto inserted = builder->insert(span_of(key), value);
    EXPECT_TRUE(inserted) << inserted.error().message();
  }
  EXPECT_TRUE(builder->finish());
  return out;
}

inline Fst open_fst(std::span<const uint8_t> bytes) {
  auto fst = Fst::open(exact_bytes(bytes));
  EXPECT_TRUE(fst) << fst.error().message();
  return std::move(fst).value();
}

// Every (key, value) of a stream, checking that it did not fail.
template <class S>
std::vector<std::pair<std::string, uint64_t>> drain(S& stream) {
  std::vector<std::pair<std::string, uint64_t>> out;
  while (stream.advance()) out.emplace_back(string_of(stream.key()), stream.value());
  EXPECT_FALSE(stream.error().has_value()) << stream.error()->message();
  return out;
}

}  // namespace morvane::fst::testing
