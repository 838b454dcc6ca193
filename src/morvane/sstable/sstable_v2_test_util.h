// Builds version-2 tables for the tests: the reader must still open them, but
// nothing in the engine writes them any more. The data blocks are those of a
// version-3 table; its index is decoded and re-encoded as version-2 index
// blocks.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/little_endian.h"
#include "morvane/common/write.h"
#include "morvane/fst/fst.h"
#include "morvane/sstable/block_addr_store.h"
#include "morvane/sstable/delta_writer.h"
#include "morvane/sstable/leb128.h"

namespace morvane::sstable::testing {

// Values part of version-2 index blocks: LEB128 n, LEB128 start of the first
// block, then n pairs (LEB128 length, LEB128 first-ordinal increment).
class IndexValueWriter {
 public:
  using Value = BlockAddr;
  void write(const BlockAddr& addr) { addrs_.push_back(addr); }
  void serialize_block(std::vector<uint8_t>& out) const {
    if (addrs_.empty()) return;
    leb128_write(addrs_.size(), out);
    leb128_write(addrs_[0].byte_range.start, out);
    uint64_t previous_ord = 0;
    for (const BlockAddr& addr : addrs_) {
      leb128_write(addr.byte_range.end - addr.byte_range.start, out);
      leb128_write(addr.first_ordinal - previous_ord, out);
      previous_ord = addr.first_ordinal;
    }
  }
  void clear() { addrs_.clear(); }

 private:
  std::vector<BlockAddr> addrs_;
};

// The index keys and addresses of the version-3 table `bytes` (at least two
// blocks), read through the FST and the address store directly.
inline std::vector<BlockMeta> decode_v3_index(const std::vector<uint8_t>& bytes) {
  const size_t footer = bytes.size() - 20;
  const uint64_t index_offset = load_u64_le(bytes.data() + footer);
  const uint64_t fst_len = load_u64_le(bytes.data() + footer - 8);
  const OwnedBytes all = OwnedBytes::from_vector(bytes);
  auto fst = fst::Fst::open(all.slice({index_offset, index_offset + fst_len}));
  EXPECT_TRUE(fst);
  auto store = BlockAddrStore::open(all.slice({index_offset + fst_len, footer - 8}));
  EXPECT_TRUE(store);
  std::vector<BlockMeta> blocks;
  auto stream = fst->stream();
  while (stream.advance()) {
    EXPECT_EQ(stream.value(), blocks.size());
    blocks.push_back(BlockMeta{std::vector<uint8_t>(stream.key().begin(), stream.key().end()),
                               *store->get(stream.value())});
  }
  EXPECT_EQ(blocks.size(), store->num_blocks());
  return blocks;
}

// The version-2 form of the version-3 table `v3` (at least two blocks). Index
// blocks close after `index_block_len` key bytes; `end_field` adds a length
// field of 0 after them (the reader accepts the area with or without it).
inline std::vector<uint8_t> to_v2(const std::vector<uint8_t>& v3, size_t index_block_len,
                                  bool end_field) {
  const std::vector<BlockMeta> blocks = decode_v3_index(v3);
  const size_t footer = v3.size() - 20;
  const uint64_t index_offset = load_u64_le(v3.data() + footer);
  const uint64_t num_terms = load_u64_le(v3.data() + footer + 8);
  std::vector<uint8_t> out(v3.begin(), v3.begin() + static_cast<ptrdiff_t>(index_offset));
  {
    VecWriter sink(out);
    CountingWriter counting(sink);
    DeltaWriter<IndexValueWriter> index(counting, index_block_len);
    std::vector<uint8_t> previous;
    for (const BlockMeta& block : blocks) {
      const std::vector<uint8_t>& key = block.last_key_or_greater;
      size_t keep = 0;
      while (keep < previous.size() && keep < key.size() && previous[keep] == key[keep]) ++keep;
      index.write_suffix(keep, std::span<const uint8_t>(key).subspan(keep));
      index.write_value(block.block_addr);
      previous = key;
      auto flushed = index.flush_block_if_required();
      EXPECT_TRUE(flushed);
      if (*flushed) previous.clear();
    }
    EXPECT_TRUE(index.flush_block());
  }
  if (end_field) out.insert(out.end(), {0, 0, 0, 0});
  uint8_t trailer[20];
  store_u64_le(trailer, index_offset);
  store_u64_le(trailer + 8, num_terms);
  store_u32_le(trailer + 16, 2);
  out.insert(out.end(), trailer, trailer + 20);
  return out;
}

}  // namespace morvane::sstable::testing
