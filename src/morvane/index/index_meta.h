// IndexMeta: the content of "meta.json", the commit point of an index, and
// the functions that read and write it.
//
// meta.json is pretty JSON (two-space indent) followed by "\n", with the keys
//   "index_settings": {"docstore_compression", ["docstore_compress_dedicated_thread",]
//                      "docstore_blocksize"}
//   "segments": [{"segment_id", "max_doc", "deletes": null | {"num_deleted_docs", "opstamp"}}]
//   "schema": [field entries]
//   "opstamp": N
//   ["payload": "text"]
// in that order. Reading ignores key order and unknown keys, refuses a
// repeated key, and gives missing settings their defaults.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/directory/directory.h"
#include "morvane/error/morvane_error.h"
#include "morvane/index/index_settings.h"
#include "morvane/index/segment_meta.h"
#include "morvane/schema/schema.h"

namespace morvane {

struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;  // in commit order
  Schema schema;
  Opstamp opstamp = 0;  // of the last commit
  std::optional<std::string> payload;

  // The exact bytes of meta.json.
  std::string to_meta_json() const;
  // Parses meta.json's text, registering each segment in `registry`. Fails
  // with a reader-style message.
  static Result<IndexMeta, std::string> parse(std::string_view text,
                                              const std::shared_ptr<SegmentMetaRegistry>& registry);
};

// Reads "meta.json" of `directory`. Failures: OpenReadError (FileDoesNotExist
// when absent); DataCorruption naming "meta.json" for invalid UTF-8 or JSON
// that does not describe an index.
Result<IndexMeta, MorvaneError> load_metas(const Directory& directory,
                                           const std::shared_ptr<SegmentMetaRegistry>& registry);

// Commits `meta`: syncs the directory (so the segment files it names are
// durable first), then replaces "meta.json" atomically.
Result<void, MorvaneError> save_metas(const IndexMeta& meta, const Directory& directory);

// Writes the meta.json of an empty index (no segments, opstamp 0) and syncs
// the directory.
Result<void, MorvaneError> save_new_metas(const Schema& schema, const IndexSettings& settings,
                                          const Directory& directory);

}  // namespace morvane
