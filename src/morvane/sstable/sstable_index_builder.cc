/*
 * Accumulates one BlockMeta per written block and shortens each block's index key once the next
 * block's first key arrives. serialize writes an FST that maps each index key to its block number,
 * then the block address store, then the FST's byte length as a trailing u64. With fewer than two
 * blocks, only that u64 is written, as 0.
 */
#include "morvane/sstable/sstable_index_builder.h"

#include <algorithm>

#include "morvane/common/check.h"
#include "morvane/common/counting_writer.h"
#include "morvane/common/little_endian.h"
#include "morvane/fst/builder.h"
#include "morvane/sstable/block_addr_store.h"

namespace morvane::sstable {

namespace {

IoResult write_u64(Write& out, uint64_t value) {
  uint8_t bytes[8];
  store_u64_le(bytes, value);
  return out.write_all(std::span<const uint8_t>(bytes, 8));
}

}  // namespace

void shorten_index_key(std::vector<uint8_t>& left, std::span<const uint8_t> right) {
  MORVANE_CHECK(std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end()),
                "assertion failed: &left[..] < right");
  // common is the length of the shared prefix. When it equals left's size, left is a prefix of
  // right and no byte can be raised.
  const size_t common =
      static_cast<size_t>(std::mismatch(left.begin(), left.end(), right.begin(), right.end()).first -
                          left.begin());
  if (common == left.size()) return;
  // left[common] < right[common]: any key sharing left's first common + 1
  // bytes stays below right, so a byte after them can be raised.
  for (size_t pos = common + 1; pos < left.size(); ++pos) {
    if (left[pos] != 0xFF) {
      ++left[pos];
      left.resize(pos + 1);
      return;
    }
  }
}

void SSTableIndexBuilder::shorten_last_block_key_given_next_key(std::span<const uint8_t> next_key) {
  if (blocks_.empty()) return;
  shorten_index_key(blocks_.back().last_key_or_greater, next_key);
}

void SSTableIndexBuilder::add_block(std::span<const uint8_t> last_key, ByteRange byte_range,
                                    TermOrdinal first_ordinal) {
  blocks_.push_back(BlockMeta{std::vector<uint8_t>(last_key.begin(), last_key.end()),
                              BlockAddr{byte_range, first_ordinal}});
}

IoResult SSTableIndexBuilder::serialize(Write& out) const {
  if (blocks_.size() < 2) return write_u64(out, 0);
  // Counting the bytes as they pass lets the FST's length be read off after finish(), before the
  // address store follows it.
  CountingWriter counting(out);
  auto builder = fst::Builder::create(counting);
  if (!builder) return Err(builder.error().to_io_error());
  for (size_t i = 0; i < blocks_.size(); ++i) {
    auto inserted = builder->insert(blocks_[i].last_key_or_greater, i);
    if (!inserted) return Err(inserted.error().to_io_error());
  }
  auto finished = builder->finish();
  if (!finished) return Err(finished.error().to_io_error());
  const uint64_t fst_len = counting.written_bytes();
  BlockAddrStoreWriter store;
  for (const BlockMeta& block : blocks_) store.write_block_meta(block.block_addr);
  MORVANE_TRY(store.serialize(counting));
  // The length goes last so that a reader finds it in the index's final eight bytes.
  return write_u64(counting, fst_len);
}

}  // namespace morvane::sstable
