// IndexReader: owns the current Searcher of an index and replaces it by a
// fresh one on reload (by hand, or automatically after each commit through
// the directory's "meta.json" watch). IndexReaderBuilder configures one.
//
// An IndexReader is a cheap handle; clones share one InnerIndexReader and
// the watch registration, which is dropped with the last clone. searcher()
// is lock-free (one atomic load) and never waits for a reload; reloads may
// overlap and the last store wins. Every method may be called from any
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/directory/watch_callback_list.h"
#include "morvane/error/morvane_error.h"
#include "morvane/index/index.h"
#include "morvane/reader/searcher.h"
#include "morvane/reader/searcher_generation.h"
#include "morvane/reader/warming.h"

namespace morvane {

enum class ReloadPolicy { Manual, OnCommitWithDelay };

class InnerIndexReader {
 public:
  InnerIndexReader(size_t doc_store_cache_num_blocks, Index index,
                   std::shared_ptr<WarmingState> warming_state,
                   std::shared_ptr<GenerationInventory> inventory)
      : doc_store_cache_num_blocks_(doc_store_cache_num_blocks),
        index_(std::move(index)),
        warming_state_(std::move(warming_state)),
        inventory_(std::move(inventory)) {}

  // Builds a searcher over the current "meta.json" (holding the meta lock
  // while the segments are opened) and warms it. Failures: the lock, the
  // metadata, any segment, store or warmer error; nothing is stored.
  Result<Searcher, MorvaneError> create_searcher();
  // create_searcher, then makes it current.
  Result<void, MorvaneError> reload();
  Searcher searcher() const {
    std::lock_guard lock(current_mu_);
    return Searcher(current_);
  }
  void set_searcher(const Searcher& searcher) {
    std::shared_ptr<const SearcherInner> previous = searcher.inner();
    {
      std::lock_guard lock(current_mu_);
      current_.swap(previous);
    }
    // The previous searcher may be the last reference: released unlocked.
  }
  const std::shared_ptr<WarmingState>& warming_state() const { return warming_state_; }
  const std::shared_ptr<GenerationInventory>& inventory() const { return inventory_; }

 private:
  size_t doc_store_cache_num_blocks_;
  Index index_;
  std::shared_ptr<WarmingState> warming_state_;
  // A mutex held for a reference count update, rather than
  // std::atomic<std::shared_ptr>, whose lock bit ThreadSanitizer cannot see.
  mutable std::mutex current_mu_;
  std::shared_ptr<const SearcherInner> current_;  // Guarded by current_mu_.
  std::atomic<uint64_t> searcher_generation_counter_{0};
  std::shared_ptr<GenerationInventory> inventory_;
};

class IndexReader {
 public:
  // The current searcher (a new shared reference).
  Searcher searcher() const { return inner_->searcher(); }
  // Makes a searcher over the last commit current. On failure the current
  // searcher stays and the error is returned.
  Result<void, MorvaneError> reload() const { return inner_->reload(); }

  const std::shared_ptr<InnerIndexReader>& inner() const { return inner_; }
  // Whether this reader follows commits through the directory watch.
  bool watches_commits() const { return watch_ != nullptr; }

 private:
  friend class IndexReaderBuilder;
  IndexReader(std::shared_ptr<InnerIndexReader> inner, std::shared_ptr<WatchSubscription> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

  std::shared_ptr<InnerIndexReader> inner_;
  std::shared_ptr<WatchSubscription> watch_;
};

class IndexReaderBuilder {
 public:
  // Defaults: reload on commit, no warmers, 1 warming thread, a store cache
  // of 100 blocks.
  explicit IndexReaderBuilder(Index index) : index_(std::move(index)) {}

  IndexReaderBuilder& reload_policy(ReloadPolicy policy) {
    reload_policy_ = policy;
    return *this;
  }
  IndexReaderBuilder& warmers(std::vector<std::weak_ptr<Warmer>> warmers) {
    warmers_ = std::move(warmers);
    return *this;
  }
  IndexReaderBuilder& num_warming_threads(size_t num) {
    num_warming_threads_ = num;
    return *this;
  }
  IndexReaderBuilder& doc_store_cache_num_blocks(size_t num) {
    doc_store_cache_num_blocks_ = num;
    return *this;
  }

  // Builds the first searcher, then (on commit mode) registers the watch.
  // Failures: the first searcher's; the watch registration's.
  Result<IndexReader, MorvaneError> try_into() const;

 private:
  Index index_;
  ReloadPolicy reload_policy_ = ReloadPolicy::OnCommitWithDelay;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  size_t num_warming_threads_ = 1;
  size_t doc_store_cache_num_blocks_ = 100;
};

// Index::reader(): a reader with the builder's defaults.
Result<IndexReader, MorvaneError> open_reader(const Index& index);

}  // namespace morvane
