// Compressor: the codec of the document store's blocks, chosen per index
// (IndexSettings::docstore_compression, named in meta.json) and recorded by
// id in each store's footer (compressors.h). Plain enum; stateless helpers.
#pragma once

#include <string_view>

namespace morvane::store {

enum class Compressor { None, Lz4 };

// "none" / "lz4".
constexpr std::string_view compressor_name(Compressor compressor) {
  return compressor == Compressor::None ? "none" : "lz4";
}

}  // namespace morvane::store
