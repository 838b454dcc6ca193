/*
 * Builds and installs searchers for an index reader. create_searcher opens a SegmentReader for
 * each searchable segment under the meta lock. It then takes an id from the reader's counter and
 * records each segment id and delete opstamp as a generation in the inventory. Last, it builds the
 * Searcher and warms it, and reload makes that searcher current. try_into joins a warming state
 * and an inventory into the inner reader and installs a first searcher. In commit mode it also
 * subscribes to directory changes with a callback that holds the reader only weakly.
 */
#include "morvane/reader/index_reader.h"

#include "morvane/common/log.h"
#include "morvane/directory/lock.h"

namespace morvane {

namespace {
constexpr std::string_view LOG_TARGET = "morvane::reader::index_reader";
}  // namespace

Result<Searcher, MorvaneError> InnerIndexReader::create_searcher() {
  std::vector<std::shared_ptr<const SegmentReader>> segment_readers;
  {
    // The meta lock keeps garbage collection from deleting the files of the
    // segments listed in meta.json while they are opened.
    Result<HeldLock, LockError> meta_lock = index_.directory().acquire_lock(META_LOCK);
    if (!meta_lock) return Err(MorvaneError::lock_failure(std::move(meta_lock).error()));
    MORVANE_ASSIGN_OR_RETURN(std::vector<SegmentMeta> metas, index_.searchable_segment_metas());
    segment_readers.reserve(metas.size());
    for (SegmentMeta& meta : metas) {
      MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const SegmentReader> reader,
                               SegmentReader::open(index_.segment(std::move(meta))));
      segment_readers.push_back(std::move(reader));
    }
  }
  // Taken only after every segment opened, so a failure while opening consumes no id; a reader's
  // first searcher gets 0 and its first reload 1, as the warming test expects.
  const uint64_t generation_id =
      searcher_generation_counter_.fetch_add(1, std::memory_order_acq_rel);
  SearcherGeneration::Segments segments;
  for (const auto& reader : segment_readers) {
    segments.emplace(reader->segment_id(), reader->delete_opstamp());
  }
  // Registered with the inventory before warming; the shared handle it returns is the one the
  // Searcher keeps.
  std::shared_ptr<const SearcherGeneration> generation =
      inventory_->track(SearcherGeneration(std::move(segments), generation_id));
  MORVANE_ASSIGN_OR_RETURN(Searcher searcher,
                           Searcher::create(index_, std::move(segment_readers),
                                            std::move(generation), doc_store_cache_num_blocks_));
  // A warmer error drops the searcher just built, so reload leaves the current searcher in place.
  MORVANE_TRY(warming_state_->warm_new_searcher_generation(searcher));
  return searcher;
}

Result<void, MorvaneError> InnerIndexReader::reload() {
  MORVANE_ASSIGN_OR_RETURN(Searcher searcher, create_searcher());
  set_searcher(searcher);
  return Ok();
}

Result<IndexReader, MorvaneError> IndexReaderBuilder::try_into() const {
  auto inventory = std::make_shared<GenerationInventory>();
  std::shared_ptr<WarmingState> warming =
      WarmingState::create(num_warming_threads_, warmers_, inventory);
  auto inner = std::make_shared<InnerIndexReader>(doc_store_cache_num_blocks_, index_,
                                                  std::move(warming), std::move(inventory));
  MORVANE_ASSIGN_OR_RETURN(Searcher first, inner->create_searcher());
  inner->set_searcher(first);
  std::shared_ptr<WatchSubscription> watch;
  if (reload_policy_ == ReloadPolicy::OnCommitWithDelay) {
    // Weak so the directory's callback does not keep the reader alive; once the last IndexReader
    // is gone, a late notification just returns.
    std::weak_ptr<InnerIndexReader> weak = inner;
    MORVANE_ASSIGN_OR_RETURN(WatchSubscription subscription,
                             index_.directory().watch([weak] {
                               std::shared_ptr<InnerIndexReader> reader = weak.lock();
                               if (!reader) return;
                               // A background reload has no caller waiting on it, so its error can
                               // only be logged and the previous searcher stays current.
                               if (Result<void, MorvaneError> reloaded = reader->reload();
                                   !reloaded) {
                                 log::get(LOG_TARGET).error(
                                     "Error while loading searcher after commit was detected. {}",
                                     reloaded.error().to_string());
                               }
                             }));
    watch = std::make_shared<WatchSubscription>(std::move(subscription));
  }
  return IndexReader(std::move(inner), std::move(watch));
}

Result<IndexReader, MorvaneError> open_reader(const Index& index) {
  return IndexReaderBuilder(index).try_into();
}

}  // namespace morvane
