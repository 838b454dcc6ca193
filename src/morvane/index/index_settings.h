// IndexSettings: per-index choices fixed at creation and stored in
// meta.json. Plain value.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"
#include "morvane/store/compressor.h"

namespace morvane {

struct IndexSettings {
  static constexpr uint32_t DEFAULT_DOCSTORE_BLOCKSIZE = 16384;

  store::Compressor docstore_compression = store::Compressor::Lz4;
  bool docstore_compress_dedicated_thread = true;
  uint32_t docstore_blocksize = DEFAULT_DOCSTORE_BLOCKSIZE;

  // {"docstore_compression": "lz4", ["docstore_compress_dedicated_thread":
  // false,] "docstore_blocksize": 16384}: the dedicated-thread key is
  // written only when false.
  nlohmann::ordered_json to_json() const;
  // Missing keys take their defaults; unknown keys are ignored. Fails with a
  // reader-style message for a wrong type or an unknown compressor.
  static Result<IndexSettings, std::string> from_json(const nlohmann::json& json);

  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

}  // namespace morvane
