// The arena, the hash map and the unrolled lists against simple models
// (std::unordered_map, std::vector<uint8_t>), with fixed printed seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "morvane/stacker/exp_unrolled_linked_list.h"
#include "morvane/stacker/memory_arena.h"
#include "morvane/stacker/murmurhash2.h"
#include "morvane/stacker/shared_arena_hash_map.h"

namespace morvane::stacker {
namespace {

// Views a string's bytes without copying them, for the byte-span APIs.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A second MurmurHash2, written byte by byte from the algorithm's definition,
// to check the word-at-a-time one.
uint32_t reference_murmur(const std::string& key) {
  const uint64_t m = 0x5BD1E995;
  // The 64-bit arithmetic is masked to 32 bits after each multiply, reproducing u32 wraparound
  // independently of the tested code.
  uint64_t h = (0xC13F64AFull ^ key.size()) & 0xFFFFFFFF;
  size_t i = 0;
  for (; i + 4 <= key.size(); i += 4) {
    uint64_t k = 0;
    // Assembles each 4-byte block little-endian from individual bytes, so the result does not
    // depend on host byte order.
    for (int b = 3; b >= 0; --b) k = (k << 8) | static_cast<uint8_t>(key[i + b]);
    k = (k * m) & 0xFFFFFFFF;
    k ^= k >> 24;
    k = (k * m) & 0xFFFFFFFF;
    h = (h * m) & 0xFFFFFFFF;
    h ^= k;
  }
  const size_t rest = key.size() - i;
  if (rest > 0) {
    // Tail bytes are xored highest first with the same shifts as the fallthrough switch, then
    // multiplied once.
    for (size_t b = rest; b-- > 0;) h ^= static_cast<uint64_t>(static_cast<uint8_t>(key[i + b])) << (8 * b);
    h = (h * m) & 0xFFFFFFFF;
  }
  h ^= h >> 13;
  h = (h * m) & 0xFFFFFFFF;
  h ^= h >> 15;
  return static_cast<uint32_t>(h);
}

// Lengths 0 to 4 reach every tail case (none, 1, 2, 3 bytes, one full block), and "hello world"
// has two blocks plus a 3-byte tail. The 8-byte key contains zero bytes, so it is built with an
// explicit length.
TEST(MurmurHash2Test, KnownValues) {
  // Computed with an independent script from the algorithm's definition.
  struct Row {
    std::string key;
    uint32_t expected;
  };
  const std::vector<Row> rows = {
      {"", 0xd883a4e0},           {"a", 0x1b292f1d},           {"ab", 0x91eaec4a},
      {"abc", 0x7b292b52},        {"abcd", 0x9a4a761a},        {"hello world", 0x6c171617},
      {std::string("\0\0\0\1sdog", 8), 0xa7de196c},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(murmurhash2(reinterpret_cast<const uint8_t*>(row.key.data()), row.key.size()),
              row.expected);
    EXPECT_EQ(reference_murmur(row.key), row.expected);
  }
}

// Random lengths 0 to 39 and random bytes of any value, including above 0x7F, check the unsigned
// byte handling of both versions against each other.
TEST(MurmurHash2Test, MatchesReferenceOnRandomKeys) {
  const uint32_t seed = 4242;
  SCOPED_TRACE("seed 4242");
  std::mt19937 rng(seed);
  for (int i = 0; i < 2000; ++i) {
    std::string key(rng() % 40, '\0');
    for (char& c : key) c = static_cast<char>(rng());
    ASSERT_EQ(murmurhash2(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
              reference_murmur(key));
  }
}

// Trace: a=0 and b=10. c needs PAGE_SIZE-40 of the PAGE_SIZE-30 left, so it fits at 30 and leaves
// 10. d needs 11, so page 1 starts and d's offset is 0; those 10 bytes are wasted. e needs a full
// page and page 1 has less, so it opens page 2.
TEST(MemoryArenaTest, AddressesAndPages) {
  MemoryArena arena;
  EXPECT_EQ(arena.num_pages(), 1u);
  EXPECT_EQ(arena.mem_usage(), MemoryArena::PAGE_SIZE);
  const Addr a = arena.allocate_space(10);
  const Addr b = arena.allocate_space(20);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 10u);
  // A request that does not fit in the rest of the page starts a new one.
  const Addr c = arena.allocate_space(MemoryArena::PAGE_SIZE - 40);
  EXPECT_EQ(c, 30u);
  const Addr d = arena.allocate_space(11);
  EXPECT_EQ(d >> 20, 1u);
  EXPECT_EQ(d & MemoryArena::PAGE_OFFSET_MASK, 0u);
  EXPECT_EQ(arena.num_pages(), 2u);
  // A whole page fits a fresh page.
  const Addr e = arena.allocate_space(MemoryArena::PAGE_SIZE);
  EXPECT_EQ(e, 2u << 20);
  // Offsets 10 and d+7 are unaligned, exercising the memcpy-based typed access.
  arena.write<uint64_t>(b, 0x0102030405060708ull);
  arena.write<uint32_t>(d + 7, 77);
  EXPECT_EQ(arena.read<uint64_t>(b), 0x0102030405060708ull);
  EXPECT_EQ(arena.read<uint32_t>(d + 7), 77u);
}

// 3000 requests of 1 to 5000 bytes span several pages. Checking every block at the end shows new
// pages neither move nor overwrite earlier data.
TEST(MemoryArenaTest, ContentSurvivesManyPages) {
  const uint32_t seed = 99;
  SCOPED_TRACE("seed 99");
  std::mt19937 rng(seed);
  MemoryArena arena;
  std::vector<std::pair<Addr, std::vector<uint8_t>>> blocks;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> data(1 + rng() % 5000);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(rng());
    const Addr addr = arena.allocate_space(data.size());
    std::memcpy(arena.ptr(addr), data.data(), data.size());
    blocks.emplace_back(addr, std::move(data));
  }
  EXPECT_GT(arena.num_pages(), 5u);
  for (const auto& [addr, data] : blocks) {
    ASSERT_EQ(std::memcmp(arena.ptr(addr), data.data(), data.size()), 0);
  }
}

// PAGE_SIZE+1 exceeds remaining_, so add_page runs and its len <= PAGE_SIZE check stops the
// process.
TEST(MemoryArenaDeathTest, RefusesOversizedRequests) {
  MemoryArena arena;
  EXPECT_DEATH(arena.allocate_space(MemoryArena::PAGE_SIZE + 1), "assertion failed");
}

// Block n holds 2^min(n,15) bytes, so capacity through block n is 2^(n+1)-8 up to n=15. Writing 8
// fills block 3 exactly without opening block 4, since add_block runs only when another byte
// arrives. Block 14 ends at 32,760, so 32,752 leaves 8. At 32,768 the list is 8 bytes into block
// 15, and each block from 16 on adds 32,768.
TEST(ExpUnrolledLinkedListTest, BlockSizesGrowFrom8To32KiB) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  EXPECT_EQ(list.head, NULL_ADDR);
  EXPECT_EQ(list.tail, NULL_ADDR);
  EXPECT_EQ(list.remaining_cap, 0);
  EXPECT_EQ(list.num_blocks, 2);
  struct Row {
    size_t total_written;
    uint16_t num_blocks;
    uint16_t remaining;
  };
  // Cumulative data capacity after block n: 8, 24, 56, ..., then 32 KiB steps.
  const std::vector<Row> rows = {
      {1, 3, 7},           {8, 3, 0},           {9, 4, 15},          {24, 4, 0},
      {25, 5, 31},         {32752, 14, 8},      {32768, 15, 32760},  {65528, 15, 0},
      {65536, 16, 32760},  {98296, 16, 0},      {98297, 17, 32767},
  };
  size_t written = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.total_written);
    std::vector<uint8_t> chunk(row.total_written - written, 0xAB);
    list.write(arena, chunk);
    written = row.total_written;
    EXPECT_EQ(list.num_blocks, row.num_blocks);
    EXPECT_EQ(list.remaining_cap, row.remaining);
  }
}

// Fifty lists share one arena, so their blocks interleave in memory and read_to_end must follow
// the links. Mixed writes hit both the in-place VInt path (5 or more bytes left) and the path that
// splits across a block boundary.
TEST(ExpUnrolledLinkedListTest, InterleavedListsMatchVectors) {
  const uint32_t seed = 2024;
  SCOPED_TRACE("seed 2024");
  std::mt19937 rng(seed);
  MemoryArena arena;
  std::vector<ExpUnrolledLinkedList> lists(50);
  std::vector<std::vector<uint8_t>> models(50);
  for (int step = 0; step < 40000; ++step) {
    const size_t i = rng() % lists.size();
    if (rng() % 2 == 0) {
      // A random shift from 0 to 31 spreads values over every VInt length from 1 to 5 bytes.
      const uint32_t value = rng() >> (rng() % 32);
      lists[i].write_vint_u32(arena, value);
      uint32_t v = value;
      while (v >= 0x80) {
        models[i].push_back(static_cast<uint8_t>(v & 0x7F));
        v >>= 7;
      }
      models[i].push_back(static_cast<uint8_t>(v | 0x80));
    } else {
      // Only list 0 receives large writes of up to 2999 bytes, so that it reaches the capped 32
      // KiB blocks.
      std::vector<uint8_t> bytes(rng() % (i == 0 ? 3000 : 20));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      lists[i].write(arena, bytes);
      models[i].insert(models[i].end(), bytes.begin(), bytes.end());
    }
  }
  // List 0 grew past the 32 KiB blocks.
  EXPECT_GT(lists[0].num_blocks, 16);
  for (size_t i = 0; i < lists.size(); ++i) {
    std::vector<uint8_t> out;
    lists[i].read_to_end(arena, out);
    ASSERT_EQ(out, models[i]) << "list " << i;
  }
  std::vector<uint8_t> empty;
  // A default list has a NULL_ADDR head and appends nothing.
  ExpUnrolledLinkedList().read_to_end(arena, empty);
  EXPECT_TRUE(empty.empty());
}

// budget/3 must strictly exceed 8·2^k with integer division. 24,579/3 = 8,193 > 8,192 = 8·1024,
// but 24,578/3 = 8,192 is not. 12,582,915/3 = 4,194,305 beats 8·2^19, and larger budgets stay
// capped at 2^19.
TEST(InitialTableCapacityTest, FromMemoryBudget) {
  struct Row {
    uint64_t budget;
    std::optional<size_t> expected;
  };
  const std::vector<Row> rows = {
      {0, std::nullopt},       {24'578, std::nullopt},  {24'579, 1'024},
      {49'154, 1'024},         {49'155, 2'048},         {12'582'914, 262'144},
      {12'582'915, 524'288},   {50'000'000, 524'288},   {4'000'000'000, 524'288},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.budget);
    EXPECT_EQ(initial_table_capacity(row.budget), row.expected);
  }
}

TEST(FastShortSliceEqualTest, AgreesWithMemcmp) {
  const uint32_t seed = 7;
  SCOPED_TRACE("seed 7");
  // Bytes drawn from only four values, with at most one position redrawn, make equal pairs and
  // near misses both common. Lengths up to 39 reach every branch: 0, 1–3, 4–8, 9–16 and memcmp.
  std::mt19937 rng(seed);
  for (int i = 0; i < 20000; ++i) {
    const size_t len = rng() % 40;
    std::vector<uint8_t> a(len), b(len);
    for (size_t k = 0; k < len; ++k) a[k] = b[k] = static_cast<uint8_t>(rng() % 4);
    if (len > 0 && rng() % 2 == 0) b[rng() % len] = static_cast<uint8_t>(rng() % 4);
    ASSERT_EQ(fast_short_slice_equal(a.data(), b.data(), len), a == b)
        << len;
  }
}

TEST(SharedArenaHashMapTest, MatchesUnorderedMapModel) {
  const uint32_t seed = 31337;
  SCOPED_TRACE("seed 31337");
  std::mt19937 rng(seed);
  MemoryArena arena;
  // With capacity 1, the first key takes the only slot. The next call finds the table half full
  // and jumps to 8 slots through the floor in resize.
  SharedArenaHashMap map(1);
  std::unordered_map<std::string, uint32_t> model;
  for (int step = 0; step < 100000; ++step) {
    // Keys from a small alphabet so that many repeat, some long.
    std::string key(rng() % (step % 100 == 0 ? 300 : 7), 'a');
    for (char& c : key) c = static_cast<char>('a' + rng() % 3);
    const size_t capacity_before = map.capacity();
    const size_t len_before = map.len();
    auto [addr, created] = map.get_or_create(bytes_of(key), sizeof(uint32_t), arena);
    // Growth happens before probing, so it also occurs on lookups of keys that are already
    // present.
    if (len_before * 2 >= capacity_before) {
      ASSERT_EQ(map.capacity(), std::max<size_t>(capacity_before * 2, 8));
    } else {
      ASSERT_EQ(map.capacity(), capacity_before);
    }
    auto it = model.find(key);
    ASSERT_EQ(created, it == model.end()) << key;
    if (created) {
      // Each value is a counter, so every repeat checks that the same value address comes back.
      arena.write<uint32_t>(addr, 1);
      model.emplace(key, 1);
    } else {
      const uint32_t count = arena.read<uint32_t>(addr) + 1;
      arena.write<uint32_t>(addr, count);
      it->second = count;
    }
  }
  EXPECT_EQ(map.len(), model.size());
  EXPECT_EQ(map.mem_usage(), map.capacity() * 8);
  size_t visited = 0;
  map.for_each(arena, [&](std::span<const uint8_t> key, Addr value) {
    const std::string k(key.begin(), key.end());
    auto it = model.find(k);
    ASSERT_NE(it, model.end()) << k;
    EXPECT_EQ(arena.read<uint32_t>(value), it->second);
    ++visited;
  });
  EXPECT_EQ(visited, model.size());
  for (const auto& [key, count] : model) {
    auto addr = map.get(bytes_of(key), arena);
    ASSERT_TRUE(addr.has_value());
    EXPECT_EQ(arena.read<uint32_t>(*addr), count);
  }
  // "zzz" never occurs, because generated keys use only 'a' to 'c'.
  EXPECT_FALSE(map.get(bytes_of("zzz"), arena).has_value());
}

TEST(SharedArenaHashMapTest, EntryIsKeyLengthKeyThenValue) {
  MemoryArena arena;
  SharedArenaHashMap map(1024);
  const std::string key = "hello world";
  auto [addr, created] = map.get_or_create(bytes_of(key), 4, arena);
  ASSERT_TRUE(created);
  // The first entry of a fresh arena sits at address 0.
  EXPECT_EQ(addr, 2u + key.size());
  // The stored length is a u16 in host byte order, read back through the arena's typed access.
  EXPECT_EQ(arena.read<uint16_t>(0), key.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(arena.ptr(2)), key.size()), key);
  // A second call for the same key returns the same value address with created false.
  auto again = map.get_or_create(bytes_of(key), 4, arena);
  EXPECT_EQ(again, std::make_pair(addr, false));
}

TEST(SharedArenaHashMapTest, KeysAreCutAt65535Bytes) {
  MemoryArena arena;
  SharedArenaHashMap map(8);
  // 70,000-byte keys are cut to 65,535 bytes. The difference at 69,000 lies past the cut, so both
  // keys hash and compare equal.
  std::string long_key(70000, 'x');
  std::string other = long_key;
  other[69000] = 'y';  // differs only beyond the cut
  auto [a, created_a] = map.get_or_create(bytes_of(long_key), 4, arena);
  auto [b, created_b] = map.get_or_create(bytes_of(other), 4, arena);
  EXPECT_TRUE(created_a);
  EXPECT_FALSE(created_b);
  EXPECT_EQ(a, b);
  // Only one entry exists, and its stored key length is exactly MAX_KEY_LEN, the largest a u16
  // holds.
  map.for_each(arena, [&](std::span<const uint8_t> key, Addr) { EXPECT_EQ(key.size(), 65535u); });
}

}  // namespace
}  // namespace morvane::stacker
