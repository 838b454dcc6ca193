/*
 * Converts a Footer to compact JSON and back, and writes and reads the 8-byte trailer that follows
 * it. append_footer writes the to_json() text, then its length and the magic number.
 * extract_footer reads the trailer from the end of the file, checks the magic number and the
 * length, parses the JSON through from_json, and returns the payload slice before it. from_json
 * reads each number through u32_member. check_compatibility tests the parsed format version
 * against the supported range.
 */
#include "morvane/directory/footer.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "morvane/common/json_reader.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/owned_bytes.h"

namespace morvane {
namespace {

// The prefix marks errors found after the text parsed, as distinct from the parser's own messages.
IoError invalid_footer_json(const std::string& message) {
  return IoError::invalid_data("Footer JSON is invalid: " + message);
}

// The unsigned 32-bit member `key` of `object`.
Result<uint32_t, IoError> u32_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return Err(invalid_footer_json(fmt::format("missing field `{}`", key)));
  // is_number_unsigned rejects negative and fractional values. The bound rejects 4294967296 and
  // above, which would otherwise be truncated by the cast below.
  if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    return Err(invalid_footer_json(
        fmt::format("field `{}` is not an unsigned 32-bit number: {}", key, it->dump())));
  }
  return static_cast<uint32_t>(it->get<uint64_t>());
}

}  // namespace

std::string Footer::to_json() const {
  std::string json;
  json.reserve(128);
  // Doubled braces are fmt escapes for literal braces. The keys come out in a fixed order with no
  // spaces, matching the layout in footer.h.
  fmt::format_to(std::back_inserter(json),
                 "{{\"version\":{{\"major\":{},\"minor\":{},\"patch\":{},"
                 "\"index_format_version\":{}}},\"crc\":{}}}",
                 version.major, version.minor, version.patch, version.index_format_version, crc);
  return json;
}

Result<Footer, IoError> Footer::from_json(std::span<const uint8_t> text) {
  JsonReadOptions options;
  // Duplicate keys are rejected, so {"crc":1,"crc":2} fails instead of keeping one value.
  options.reject_duplicate_keys = true;
  Result<nlohmann::json, std::string> parsed = read_json(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), options);
  // The parser's message is passed on without the "Footer JSON is invalid" prefix, as with
  // "duplicate field `crc`".
  if (!parsed) return Err(IoError::invalid_data(std::move(parsed).error()));
  const nlohmann::json& json = *parsed;
  if (!json.is_object()) return Err(invalid_footer_json("expected an object"));
  auto version_it = json.find("version");
  if (version_it == json.end()) return Err(invalid_footer_json("missing field `version`"));
  if (!version_it->is_object()) return Err(invalid_footer_json("`version` is not an object"));
  Footer footer;
  MORVANE_ASSIGN_OR_RETURN(footer.version.major, u32_member(*version_it, "major"));
  MORVANE_ASSIGN_OR_RETURN(footer.version.minor, u32_member(*version_it, "minor"));
  MORVANE_ASSIGN_OR_RETURN(footer.version.patch, u32_member(*version_it, "patch"));
  MORVANE_ASSIGN_OR_RETURN(footer.version.index_format_version,
                           u32_member(*version_it, "index_format_version"));
  MORVANE_ASSIGN_OR_RETURN(footer.crc, u32_member(json, "crc"));
  return footer;
}

IoResult Footer::append_footer(Write& writer) const {
  const std::string json = to_json();
  MORVANE_TRY(writer.write_all(json));
  uint8_t trailer[FOOTER_TRAILER_LEN];
  // The length word counts only the JSON bytes, not the 8-byte trailer.
  store_u32_le(trailer, static_cast<uint32_t>(json.size()));
  store_u32_le(trailer + 4, FOOTER_MAGIC_NUMBER);
  return writer.write_all(std::span<const uint8_t>(trailer, FOOTER_TRAILER_LEN));
}

Result<std::pair<Footer, FileSlice>, IoError> Footer::extract_footer(const FileSlice& file) {
  const size_t len = file.len();
  // Lengths 0 to 3 get this message; lengths 4 to 7 reach the trailer check below.
  if (len < 4) {
    return Err(
        IoError(IoErrorKind::UnexpectedEof,
                fmt::format("File corrupted. The file is smaller than 4 bytes (len={}).", len)));
  }
  if (len < FOOTER_TRAILER_LEN) {
    return Err(IoError(
        IoErrorKind::UnexpectedEof,
        fmt::format("File corrupted. The file is smaller than the 8 bytes of a footer trailer "
                    "(len={}).",
                    len)));
  }
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes trailer,
                           file.read_bytes_slice(ByteRange{len - FOOTER_TRAILER_LEN, len}));
  const uint32_t json_len = load_u32_le(trailer.data());
  const uint32_t magic = load_u32_le(trailer.data() + 4);
  if (magic != FOOTER_MAGIC_NUMBER) {
    return Err(IoError::invalid_data(
        "Footer magic byte mismatch. File corrupted or index was created using old an morvane "
        "version which is not supported anymore. Please use morvane 0.15 or above to recreate "
        "the index."));
  }
  // The bound is checked before json_len + 8 is computed, so a length word of 0xFFFFFFFF fails
  // here as InvalidData.
  if (json_len > FOOTER_MAX_LEN) {
    return Err(IoError::invalid_data(
        fmt::format("Footer seems invalid as it suggests a footer len of {}. File is corrupted, "
                    "or the index was created with a different & old version of morvane.",
                    json_len)));
  }
  const size_t footer_len = json_len + FOOTER_TRAILER_LEN;
  // Example: 5 payload bytes, length word 6 and the trailer make a 13-byte file, while footer_len
  // is 14, so this fails with len=14.
  if (len < footer_len) {
    return Err(
        IoError(IoErrorKind::UnexpectedEof,
                fmt::format("File corrupted. The file is smaller than it's footer bytes (len={}).",
                            footer_len)));
  }
  // Everything before the JSON is payload; with an empty payload this is 0.
  const size_t payload_len = len - footer_len;
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes json,
                           file.read_bytes_slice(ByteRange{payload_len, len - FOOTER_TRAILER_LEN}));
  MORVANE_ASSIGN_OR_RETURN(Footer footer, from_json(json.as_slice()));
  // The returned slice ends where the JSON begins, so readers never see footer bytes.
  return std::pair<Footer, FileSlice>(footer, file.slice_to(payload_len));
}

Result<void, Incompatibility> Footer::check_compatibility() const {
  const uint32_t format = version.index_format_version;
  // Both bounds are inclusive; a version below the oldest supported one or above the current one
  // is refused.
  if (format < INDEX_FORMAT_OLDEST_SUPPORTED_VERSION || format > INDEX_FORMAT_VERSION) {
    return Err(Incompatibility::index_mismatch(VERSION, version));
  }
  return Ok();
}

}  // namespace morvane
