#include "morvane/sstable/sstable_index_v3.h"

#include "morvane/common/little_endian.h"
#include "morvane/sstable/sstable_error.h"

namespace morvane::sstable {

Result<SSTableIndexV3, IoError> SSTableIndexV3::load(OwnedBytes index_bytes) {
  if (index_bytes.len() < 8) return Err(sstable_corruption());
  const size_t body_len = index_bytes.len() - 8;
  const uint64_t fst_len = load_u64_le(index_bytes.data() + body_len);
  if (fst_len > body_len) return Err(sstable_corruption());
  auto [fst_bytes, rest] = index_bytes.split(static_cast<size_t>(fst_len));
  auto [store_bytes, fst_len_field] = rest.split(rest.len() - 8);
  auto fst_index = fst::Fst::open(std::move(fst_bytes));
  if (!fst_index) return Err(sstable_corruption());
  MORVANE_ASSIGN_OR_RETURN(BlockAddrStore store, BlockAddrStore::open(std::move(store_bytes)));
  // The writer builds this index only for two blocks or more and gives the
  // FST one key per block. An empty store would leave lookups by ordinal
  // without a block to search.
  if (store.num_blocks() < 2 || fst_index->num_keys() != store.num_blocks()) {
    return Err(sstable_corruption());
  }
  return SSTableIndexV3(std::move(fst_index).value(), std::move(store));
}

Result<std::optional<uint64_t>, IoError> SSTableIndexV3::get_block_id_with_key(
    std::span<const uint8_t> key) const {
  auto stream = fst_index_.range().ge(key).into_stream();
  if (stream.advance()) return std::optional<uint64_t>(stream.value());
  if (stream.error()) return Err(sstable_corruption());
  return std::optional<uint64_t>();
}

}  // namespace morvane::sstable
