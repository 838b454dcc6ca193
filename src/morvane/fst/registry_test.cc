/*
 * Tests Registry's lookup rules: a claimed cell matches only after set_addr, every field of a node
 * takes part in hashing and equality, and a bucket evicts its least recently used node. It also
 * checks that hash equals FNV-1a computed by hand over the node's words in field order.
 */
#include "morvane/fst/registry.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace morvane::fst {
namespace {

// Builds a node with one transition, which is final only when asked.
BuilderNode node_with(uint8_t inp, uint64_t out, uint64_t addr, bool is_final = false) {
  BuilderNode node;
  node.is_final = is_final;
  node.trans.push_back({inp, out, addr});
  return node;
}

TEST(RegistryTest, FindsACompiledNodeOnlyOnceItHasAnAddress) {
  Registry registry;
  const BuilderNode a = node_with('a', 0, 20);
  const Registry::Lookup miss = registry.find(a);
  EXPECT_FALSE(miss.found);
  // Still being written: not a match yet.
  EXPECT_FALSE(registry.find(a).found);
  // Each miss claims a cell, so this third find copies `a` into the bucket's back cell again and
  // moves it to the front; only that cell gets address 33.
  const Registry::Lookup claimed = registry.find(a);
  registry.set_addr(claimed.cell, 33);
  const Registry::Lookup hit = registry.find(a);
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(hit.addr, 33u);
}

TEST(RegistryTest, NodesDifferingInAnyFieldAreDistinct) {
  Registry registry;
  const BuilderNode base = node_with('a', 5, 20);
  registry.set_addr(registry.find(base).cell, 40);
  struct Row {
    const char* name;
    BuilderNode node;
  };
  BuilderNode final_output = node_with('a', 5, 20, true);
  final_output.final_output = 1;
  BuilderNode extra = base;
  extra.trans.push_back({'b', 0, 0});
  // Each row differs from base in one field; the "final output" row differs from the "final" row
  // only in its final output of 1.
  const Row rows[] = {{"input", node_with('b', 5, 20)},  {"output", node_with('a', 6, 20)},
                      {"target", node_with('a', 5, 21)}, {"final", node_with('a', 5, 20, true)},
                      {"final output", final_output},    {"transition count", extra}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(Registry::hash(row.node), Registry::hash(base));
    EXPECT_FALSE(Registry(1, 2).find(row.node).found);
  }
  // The rows were looked up in other registries, so base's cell still answers with address 40.
  EXPECT_TRUE(registry.find(base).found);
}

// One bucket of two cells: the least recently used node is evicted.
TEST(RegistryTest, BucketKeepsTheTwoMostRecentlyUsedNodes) {
  // With one bucket every hash lands in bucket 0, so a, b and c compete for the same two cells.
  Registry registry(1, 2);
  const BuilderNode a = node_with('a', 0, 20);
  const BuilderNode b = node_with('b', 0, 20);
  const BuilderNode c = node_with('c', 0, 20);
  registry.set_addr(registry.find(a).cell, 100);
  registry.set_addr(registry.find(b).cell, 200);
  EXPECT_EQ(registry.find(a).addr, 100u);         // a is now the most recent
  // a's hit moved b into the back cell, which is the one c's miss overwrites.
  registry.set_addr(registry.find(c).cell, 300);  // evicts b
  EXPECT_TRUE(registry.find(a).found);
  EXPECT_TRUE(registry.find(c).found);
  EXPECT_FALSE(registry.find(b).found);
}

TEST(RegistryTest, HashIsFnv1aOverWords) {
  BuilderNode node = node_with('a', 7, 30, true);
  node.final_output = 2;
  uint64_t h = 0xcbf29ce484222325ULL;
  // The words follow hash's order: final flag 1, final output 2, then the single transition's
  // input 'a', output 7 and target 30.
  for (uint64_t word : {uint64_t{1}, uint64_t{2}, uint64_t{'a'}, uint64_t{7}, uint64_t{30}}) {
    h = (h ^ word) * 0x100000001b3ULL;
  }
  EXPECT_EQ(Registry::hash(node), h);
}

}  // namespace
}  // namespace morvane::fst
