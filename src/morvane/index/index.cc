/*
 * Builds `Index` handles and creates new indexes on a directory. Opening wraps the directory,
 * makes a fresh segment registry and loads "meta.json" into it; the schema and settings are copied
 * into a shared `Inner`. Segment lists are not cached: each segment query rereads "meta.json" from
 * the directory. `IndexBuilder` checks for a schema, refuses a directory that already has
 * "meta.json", and writes the first commit before it returns a handle.
 */
#include "morvane/index/index.h"

#include "morvane/directory/mmap_directory.h"
#include "morvane/index/segment.h"

namespace morvane {

// Only the schema and settings are taken from `meta`; its segment list is dropped here. Both
// analyzer registries start as separate default managers.
Index::Index(ManagedDirectory directory, const IndexMeta& meta,
             std::shared_ptr<SegmentMetaRegistry> inventory)
    : inner_(std::make_shared<const Inner>(Inner{
          std::move(directory),
          meta.schema,
          meta.index_settings,
          TokenizerManager::make_default(),
          TokenizerManager::make_default(),
          std::move(inventory),
      })) {}

Result<Index, MorvaneError> Index::open_in_dir(const std::filesystem::path& path) {
  MORVANE_ASSIGN_OR_RETURN(MmapDirectory directory, MmapDirectory::open(path));
  return open(std::make_unique<MmapDirectory>(std::move(directory)));
}

Result<Index, MorvaneError> Index::open(std::unique_ptr<Directory> directory) {
  MORVANE_ASSIGN_OR_RETURN(ManagedDirectory managed, ManagedDirectory::wrap(std::move(directory)));
  // Each open gets its own registry, and `load_metas` tracks the parsed segments in it, so the
  // inventory starts with exactly the committed segments.
  auto inventory = SegmentMetaRegistry::create();
  MORVANE_ASSIGN_OR_RETURN(IndexMeta meta, morvane::load_metas(managed, inventory));
  return Index(std::move(managed), meta, std::move(inventory));
}

Result<bool, MorvaneError> Index::exists(const Directory& directory) {
  MORVANE_ASSIGN_OR_RETURN(bool exists, directory.exists(META_FILEPATH));
  return exists;
}

Result<IndexMeta, MorvaneError> Index::load_metas() const {
  return morvane::load_metas(directory(), inventory());
}

Result<std::vector<SegmentMeta>, MorvaneError> Index::searchable_segment_metas() const {
  MORVANE_ASSIGN_OR_RETURN(IndexMeta meta, load_metas());
  return std::move(meta.segments);
}

Result<std::vector<SegmentId>, MorvaneError> Index::searchable_segment_ids() const {
  MORVANE_ASSIGN_OR_RETURN(std::vector<SegmentMeta> metas, searchable_segment_metas());
  std::vector<SegmentId> ids;
  ids.reserve(metas.size());
  for (const SegmentMeta& meta : metas) ids.push_back(meta.id());
  return ids;
}

SegmentMeta Index::new_segment_meta(SegmentId id, uint32_t max_doc) const {
  return inventory()->new_segment_meta(id, max_doc);
}

// The new segment gets a random id and max_doc 0, and is registered through the inventory like any
// other new segment meta.
Segment Index::new_segment() const { return Segment(*this, new_segment_meta(SegmentId::generate(), 0)); }

Segment Index::segment(SegmentMeta meta) const { return Segment(*this, std::move(meta)); }

Result<Index, MorvaneError> IndexBuilder::create_in_dir(const std::filesystem::path& path) const {
  // The schema is checked before the directory is opened, so a builder without one fails without
  // touching `path`.
  if (!schema_) return Err(MorvaneError::IndexBuilderMissingArgument{"schema"});
  MORVANE_ASSIGN_OR_RETURN(MmapDirectory directory, MmapDirectory::open(path));
  return create(std::make_unique<MmapDirectory>(std::move(directory)));
}

Result<Index, MorvaneError> IndexBuilder::create(std::unique_ptr<Directory> directory) const {
  // The check is repeated for callers that use `create` directly.
  if (!schema_) return Err(MorvaneError::IndexBuilderMissingArgument{"schema"});
  MORVANE_ASSIGN_OR_RETURN(bool exists, Index::exists(*directory));
  // An existing index is reported before wrapping or writing, so its "meta.json" stays
  // byte-for-byte unchanged.
  if (exists) return Err(MorvaneError::IndexAlreadyExists{});
  MORVANE_ASSIGN_OR_RETURN(ManagedDirectory managed, ManagedDirectory::wrap(std::move(directory)));
  MORVANE_TRY(save_new_metas(*schema_, settings_, managed));
  // This mirrors what `save_new_metas` just wrote: no segments, opstamp 0 and no payload.
  IndexMeta meta{settings_, {}, *schema_, 0, std::nullopt};
  return Index(std::move(managed), meta, SegmentMetaRegistry::create());
}

}  // namespace morvane
