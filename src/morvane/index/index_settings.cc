/*
 * Converts `IndexSettings` to and from the "index_settings" object of meta.json. Writing emits the
 * keys in a fixed order. Reading starts from the defaults and overwrites only the keys it finds,
 * checking each value's type.
 */
#include "morvane/index/index_settings.h"

#include <fmt/format.h>

namespace morvane {

using store::Compressor;
using store::compressor_name;

nlohmann::ordered_json IndexSettings::to_json() const {
  nlohmann::ordered_json json;
  json["docstore_compression"] = compressor_name(docstore_compression);
  // The key is written only when the flag is false, so meta.json for default settings has no
  // dedicated-thread key.
  if (!docstore_compress_dedicated_thread) json["docstore_compress_dedicated_thread"] = false;
  json["docstore_blocksize"] = docstore_blocksize;
  return json;
}

Result<IndexSettings, std::string> IndexSettings::from_json(const nlohmann::json& json) {
  if (!json.is_object()) return Err(std::string("invalid type: expected struct IndexSettings"));
  IndexSettings settings;
  if (auto it = json.find("docstore_compression"); it != json.end()) {
    if (!it->is_string()) return Err(std::string("invalid type for `docstore_compression`: expected a string"));
    // Only the exact lowercase names "none" and "lz4" are accepted; any other string names the bad
    // variant in the error.
    const auto& name = it->get_ref<const std::string&>();
    if (name == "none") {
      settings.docstore_compression = Compressor::None;
    } else if (name == "lz4") {
      settings.docstore_compression = Compressor::Lz4;
    } else {
      return Err(fmt::format("unknown variant `{}`, expected `none` or `lz4`", name));
    }
  }
  if (auto it = json.find("docstore_compress_dedicated_thread"); it != json.end()) {
    if (!it->is_boolean()) {
      return Err(std::string("invalid type for `docstore_compress_dedicated_thread`: expected a boolean"));
    }
    settings.docstore_compress_dedicated_thread = it->get<bool>();
  }
  if (auto it = json.find("docstore_blocksize"); it != json.end()) {
    // The value must be an unsigned integer that fits in 32 bits. For example, 5000000000 is
    // rejected rather than truncated. `get<uint64_t>` runs only after the unsigned check passes.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
      return Err(std::string("invalid value for `docstore_blocksize`: expected u32"));
    }
    settings.docstore_blocksize = static_cast<uint32_t>(it->get<uint64_t>());
  }
  return settings;
}

}  // namespace morvane
