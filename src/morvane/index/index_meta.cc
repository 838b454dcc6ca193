/*
 * Turns `IndexMeta` into "meta.json" text and back. `load_metas` reads the file atomically,
 * rejects invalid UTF-8 before parsing, and turns any parse failure into `DataCorruption` that
 * quotes both the message and the whole file content. `save_metas` syncs the directory before the
 * atomic write, so the segment files named in the new text are already durable when it replaces
 * the old commit. Parsing registers segments in the registry it is given, and this is how an
 * opened index's inventory gets filled.
 */
#include "morvane/index/index_meta.h"

#include <fmt/format.h>

#include "morvane/common/json_reader.h"
#include "morvane/common/log.h"
#include "morvane/common/utf8.h"
#include "morvane/error/debug_format.h"

namespace morvane {
namespace {

// Logger names passed to `log::get`: one for reading, one for writing.
constexpr const char* LOAD_LOG_TARGET = "morvane::index::index";
constexpr const char* SAVE_LOG_TARGET = "morvane::indexer::segment_updater";
// meta.json nests a few levels (schema options); anything deeper is damage.
constexpr int MAX_META_DEPTH = 64;

}  // namespace

std::string IndexMeta::to_meta_json() const {
  // `ordered_json` keeps insertion order, so the keys are written in the order assigned below.
  nlohmann::ordered_json json;
  json["index_settings"] = index_settings.to_json();
  json["segments"] = nlohmann::ordered_json::array();
  for (const SegmentMeta& segment : segments) json["segments"].push_back(segment.to_json());
  json["schema"] = schema.to_json();
  json["opstamp"] = opstamp;
  // An empty payload writes no key at all rather than `null`.
  if (payload) json["payload"] = *payload;
  std::string text;
  text.reserve(128);
  // Two-space indent and no ASCII escaping; invalid UTF-8 in strings is replaced instead of
  // throwing. The trailing newline is part of the exact file bytes.
  text = json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text += '\n';
  return text;
}

Result<IndexMeta, std::string> IndexMeta::parse(std::string_view text,
                                                const std::shared_ptr<SegmentMetaRegistry>& registry) {
  // Input nested deeper than the cap and objects with a repeated key fail here, before any field
  // is read. A repeated "opstamp", for example, gives "duplicate field `opstamp`".
  MORVANE_ASSIGN_OR_RETURN(nlohmann::json json,
                           read_json(text, {.max_depth = MAX_META_DEPTH, .reject_duplicate_keys = true}));
  if (!json.is_object()) return Err(std::string("invalid type: expected struct IndexMeta"));

  IndexMeta meta;
  // A missing "index_settings" key leaves the defaults in place.
  if (auto it = json.find("index_settings"); it != json.end()) {
    MORVANE_ASSIGN_OR_RETURN(meta.index_settings, IndexSettings::from_json(*it));
  }

  auto schema = json.find("schema");
  if (schema == json.end()) return Err(std::string("missing field `schema`"));
  // Schema errors come back as error objects and are turned into text, so every failure of `parse`
  // is a plain message.
  auto parsed_schema = Schema::from_json(*schema);
  if (!parsed_schema) return Err(parsed_schema.error().to_string());
  meta.schema = std::move(parsed_schema).value();

  auto opstamp = json.find("opstamp");
  if (opstamp == json.end()) return Err(std::string("missing field `opstamp`"));
  // Only a non-negative integer is accepted; negative numbers and fractions are rejected as not
  // u64.
  if (!opstamp->is_number_unsigned()) return Err(std::string("invalid type for `opstamp`: expected u64"));
  meta.opstamp = opstamp->get<uint64_t>();

  // `"payload": null` is treated like an absent key.
  if (auto it = json.find("payload"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) return Err(std::string("invalid type for `payload`: expected a string"));
    meta.payload = it->get<std::string>();
  }

  auto segments = json.find("segments");
  if (segments == json.end()) return Err(std::string("missing field `segments`"));
  if (!segments->is_array()) return Err(std::string("invalid type for `segments`: expected a sequence"));
  for (const nlohmann::json& entry : *segments) {
    // Each entry is handed to the registry as soon as it is read. A failing entry ends the parse,
    // but the segments before it have already been tracked.
    MORVANE_ASSIGN_OR_RETURN(SegmentMeta segment, registry->track_json(entry));
    meta.segments.push_back(std::move(segment));
  }
  return meta;
}

Result<IndexMeta, MorvaneError> load_metas(const Directory& directory,
                                           const std::shared_ptr<SegmentMetaRegistry>& registry) {
  MORVANE_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, directory.atomic_read(META_FILEPATH));
  // The view borrows `bytes`, which stays alive until this function returns.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(text)) {
    log::get(LOAD_LOG_TARGET).error("Meta data is not valid utf8.");
    return Err(DataCorruption{std::string(META_FILEPATH), "Meta file does not contain valid utf8 file."});
  }
  auto meta = IndexMeta::parse(text, registry);
  if (!meta) {
    // The parse message and the raw content both go through `debug_quote`. For content "[\n]" the
    // text reads `Content: "[\n]"` with the newline escaped.
    return Err(DataCorruption{std::string(META_FILEPATH),
                              fmt::format("Meta file cannot be deserialized. {}. Content: {}",
                                          debug_quote(meta.error()), debug_quote(text))});
  }
  return std::move(meta).value();
}

Result<void, MorvaneError> save_metas(const IndexMeta& meta, const Directory& directory) {
  spdlog::logger& log = log::get(SAVE_LOG_TARGET);
  log.info("save metas");
  std::string text = meta.to_meta_json();
  // The directory is synced before the meta file is replaced, so segment files written earlier are
  // durable before a commit names them.
  MORVANE_TRY(directory.sync_directory());
  MORVANE_TRY(directory.atomic_write(
      META_FILEPATH, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  log.debug("Saved metas {}", debug_quote(text));
  return Ok();
}

Result<void, MorvaneError> save_new_metas(const Schema& schema, const IndexSettings& settings,
                                          const Directory& directory) {
  IndexMeta meta{settings, {}, schema, 0, std::nullopt};
  MORVANE_TRY(save_metas(meta, directory));
  // The directory is synced again after the write, on top of the sync `save_metas` does first.
  MORVANE_TRY(directory.sync_directory());
  return Ok();
}

}  // namespace morvane
