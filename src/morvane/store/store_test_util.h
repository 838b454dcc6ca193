// Helpers of the document store tests: writing a store from raw documents
// into memory, a writer that fails on demand, and seeded document sets.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/file_slice.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/terminating_write.h"
#include "morvane/store/store_reader.h"
#include "morvane/store/store_writer.h"

namespace morvane::store::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Appends to a shared vector; counts terminations. Fails every write once
// more than `fail_after` bytes would have been accepted.
class MemoryWrite final : public TerminatingWrite {
 public:
  explicit MemoryWrite(std::shared_ptr<Bytes> out, size_t fail_after = SIZE_MAX,
                       std::shared_ptr<int> terminations = nullptr)
      : out_(std::move(out)), fail_after_(fail_after), terminations_(std::move(terminations)) {}

  Result<size_t, IoError> write(std::span<const uint8_t> bytes) override {
    if (out_->size() + bytes.size() > fail_after_) {
      return Err(IoError(IoErrorKind::Other, "disk full (test)"));
    }
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult flush() override { return Ok(); }
  IoResult terminate_ref(TerminationToken) override {
    if (terminations_) ++*terminations_;
    return Ok();
  }

 private:
  std::shared_ptr<Bytes> out_;
  size_t fail_after_;
  std::shared_ptr<int> terminations_;
};

struct WriterOptions {
  Compressor compressor = Compressor::Lz4;
  uint32_t block_size = 16384;
  bool dedicated_thread = false;
};

inline FileSlice slice_of(const Bytes& bytes) { return FileSlice(OwnedBytes::from_vector(bytes)); }

// The store payload holding `docs` in order.
inline Bytes write_store(const std::vector<Bytes>& docs, const WriterOptions& options) {
  auto out = std::make_shared<Bytes>();
  auto writer = StoreWriter::create(std::make_unique<MemoryWrite>(out), options.compressor,
                                    options.block_size, options.dedicated_thread);
  EXPECT_TRUE(writer.has_value());
  for (const Bytes& doc : docs) EXPECT_TRUE(writer->store_bytes(doc).has_value());
  EXPECT_TRUE(writer->close().has_value());
  return *out;
}

inline StoreReader open_store(const Bytes& payload, size_t cache_num_blocks) {
  auto reader = StoreReader::open(slice_of(payload), cache_num_blocks);
  EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().to_string());
  return std::move(reader).value();
}

// `count` documents of seeded random sizes: mostly small, some empty, some
// larger than `block_size`; compressible text mixed with random bytes.
inline std::vector<Bytes> random_docs(uint64_t seed, size_t count, size_t block_size) {
  std::mt19937_64 rng(seed);
  std::vector<Bytes> docs;
  docs.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t kind = rng() % 20;
    size_t len;
    if (kind == 0) {
      len = 0;
    } else if (kind == 1) {
      len = block_size + rng() % (2 * block_size);
    } else {
      len = rng() % 300;
    }
    Bytes doc(len);
    const bool text = rng() % 2 == 0;
    for (auto& b : doc) b = text ? static_cast<uint8_t>('a' + rng() % 6) : static_cast<uint8_t>(rng());
    docs.push_back(std::move(doc));
  }
  return docs;
}

inline Bytes to_bytes(const OwnedBytes& bytes) {
  return Bytes(bytes.as_slice().begin(), bytes.as_slice().end());
}

// The layer-0 checkpoints of a reader, asserting the walk succeeds.
inline std::vector<Checkpoint> all_checkpoints(const StoreReader& reader) {
  std::vector<Checkpoint> out;
  CheckpointCursor cursor = reader.block_checkpoints();
  while (true) {
    auto next = cursor.next();
    EXPECT_TRUE(next.has_value());
    if (!next || !next->has_value()) break;
    out.push_back(**next);
  }
  return out;
}

}  // namespace morvane::store::testing
