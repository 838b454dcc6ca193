// Index: one search index, a directory of segments plus its "meta.json".
//
// A cheap shared handle (copies share everything): the managed directory,
// the schema and settings read at open, the two analyzer registries (for
// indexed text and for fast text fields) and the registry of live segment
// metas. Thread-safe. Writers and readers of the index build on it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/directory/managed_directory.h"
#include "morvane/error/morvane_error.h"
#include "morvane/index/index_meta.h"
#include "morvane/index/index_settings.h"
#include "morvane/index/segment_meta.h"
#include "morvane/schema/schema.h"
#include "morvane/tokenizer/tokenizer_manager.h"

namespace morvane {

class Segment;

class Index {
 public:
  // Opens the index in `path`. Failures: OpenDirectoryError; OpenReadError
  // with FileDoesNotExist for "meta.json" when there is no index;
  // DataCorruption for unreadable metadata.
  static Result<Index, MorvaneError> open_in_dir(const std::filesystem::path& path);
  // The same over any directory (a RamDirectory in tests).
  static Result<Index, MorvaneError> open(std::unique_ptr<Directory> directory);
  // Whether `directory` holds an index ("meta.json" exists).
  static Result<bool, MorvaneError> exists(const Directory& directory);

  const Schema& schema() const { return inner_->schema; }
  const IndexSettings& settings() const { return inner_->settings; }
  const ManagedDirectory& directory() const { return inner_->directory; }
  const TokenizerManager& tokenizers() const { return inner_->tokenizers; }
  const TokenizerManager& fast_field_tokenizers() const { return inner_->fast_field_tokenizers; }
  const std::shared_ptr<SegmentMetaRegistry>& inventory() const { return inner_->inventory; }

  // Reads the current "meta.json" (from disk, on every call).
  Result<IndexMeta, MorvaneError> load_metas() const;
  // The segments of the current "meta.json".
  Result<std::vector<SegmentMeta>, MorvaneError> searchable_segment_metas() const;
  Result<std::vector<SegmentId>, MorvaneError> searchable_segment_ids() const;

  // A new, empty segment with a fresh random id and max_doc 0.
  Segment new_segment() const;
  Segment segment(SegmentMeta meta) const;
  // The meta of a segment that is being written, registered in the inventory.
  SegmentMeta new_segment_meta(SegmentId id, uint32_t max_doc) const;

 private:
  friend class IndexBuilder;
  struct Inner {
    ManagedDirectory directory;
    Schema schema;
    IndexSettings settings;
    TokenizerManager tokenizers;
    TokenizerManager fast_field_tokenizers;
    std::shared_ptr<SegmentMetaRegistry> inventory;
  };
  Index(ManagedDirectory directory, const IndexMeta& meta,
        std::shared_ptr<SegmentMetaRegistry> inventory);

  std::shared_ptr<const Inner> inner_;
};

// Creates indexes: IndexBuilder().schema(s).settings(st).create_in_dir(path).
class IndexBuilder {
 public:
  IndexBuilder& schema(Schema schema) {
    schema_ = std::move(schema);
    return *this;
  }
  IndexBuilder& settings(IndexSettings settings) {
    settings_ = settings;
    return *this;
  }

  // Creates an empty index in `path` (which must exist). Failures:
  // IndexBuilderMissingArgument("schema"); OpenDirectoryError;
  // IndexAlreadyExists when "meta.json" is there (nothing is touched);
  // I/O errors of the first commit.
  Result<Index, MorvaneError> create_in_dir(const std::filesystem::path& path) const;
  // The same over any directory.
  Result<Index, MorvaneError> create(std::unique_ptr<Directory> directory) const;

 private:
  std::optional<Schema> schema_;
  IndexSettings settings_;
};

}  // namespace morvane
