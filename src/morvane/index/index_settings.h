// IndexSettings: per-index choices fixed at creation and stored in
// meta.json. Plain value.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"

namespace morvane {

enum class Compressor { None, Lz4 };

// "none" / "lz4".
std::string_view compressor_name(Compressor compressor);

struct IndexSettings {
  static constexpr uint32_t DEFAULT_DOCSTORE_BLOCKSIZE = 16384;

  Compressor docstore_compression = Compressor::Lz4;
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
