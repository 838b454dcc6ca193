// SegmentMeta and its registry: what is known about one committed or
// in-flight segment, and the process-wide inventory of every such record
// still alive.
//
// A SegmentMeta is an immutable shared record: copies are cheap and may be
// passed between threads. Every SegmentMeta is created through a
// SegmentMetaRegistry, which keeps a weak entry for it; garbage collection
// keeps the files of every registered segment, so a searcher or a merge
// holding a SegmentMeta keeps its files on disk without further locking.
// The registry is thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"
#include "morvane/index/segment_component.h"
#include "morvane/index/segment_id.h"

namespace morvane {

using Opstamp = uint64_t;

struct DeleteMeta {
  uint32_t num_deleted_docs = 0;
  Opstamp opstamp = 0;  // deletes up to this opstamp are applied
  friend bool operator==(const DeleteMeta&, const DeleteMeta&) = default;
};

struct InnerSegmentMeta {
  SegmentId segment_id;
  uint32_t max_doc = 0;  // documents ever written, deleted ones included
  std::optional<DeleteMeta> deletes;
  // True while the segment's temporary store file exists; shared by the
  // copies made from one another (never serialized).
  std::shared_ptr<std::atomic<bool>> include_temp_doc_store;
};

class SegmentMetaRegistry;

class SegmentMeta {
 public:
  const SegmentId& id() const { return inner_->segment_id; }
  uint32_t max_doc() const { return inner_->max_doc; }
  const std::optional<DeleteMeta>& deletes() const { return inner_->deletes; }
  uint32_t num_deleted_docs() const { return deletes() ? deletes()->num_deleted_docs : 0; }
  uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  std::optional<Opstamp> delete_opstamp() const {
    return deletes() ? std::optional<Opstamp>(deletes()->opstamp) : std::nullopt;
  }
  bool has_deletes() const { return num_deleted_docs() > 0; }
  bool include_temp_doc_store() const { return inner_->include_temp_doc_store->load(); }

  // The component's file name: the id's 32 hex digits and the extension;
  // for deletes "." + the delete opstamp (0 without deletes) + ".del".
  std::string relative_path(SegmentComponent component) const;
  // Every component's file name; the temporary store only while its flag is
  // set.
  std::vector<std::string> list_files() const;

  // A new meta with these deletes, registered in the same inventory.
  // Requires: num_deleted_docs <= max_doc.
  SegmentMeta with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const;
  // A new meta with this max_doc. Requires: no deletes yet.
  SegmentMeta with_max_doc(uint32_t max_doc) const;
  // Marks the temporary store file as gone, for this meta and its copies.
  void untrack_temp_docstore() const { inner_->include_temp_doc_store->store(false); }

  // {"segment_id": "<hyphenated id>", "max_doc": N, "deletes": null | {...}}
  nlohmann::ordered_json to_json() const;

  // "SegmentMeta(Seg(\"01234567\"), max_doc=10, deletes=2@12)"
  std::string debug_string() const;

 private:
  friend class SegmentMetaRegistry;
  SegmentMeta(std::shared_ptr<const InnerSegmentMeta> inner,
              std::shared_ptr<SegmentMetaRegistry> registry)
      : inner_(std::move(inner)), registry_(std::move(registry)) {}

  std::shared_ptr<const InnerSegmentMeta> inner_;
  std::shared_ptr<SegmentMetaRegistry> registry_;
};

class SegmentMetaRegistry : public std::enable_shared_from_this<SegmentMetaRegistry> {
 public:
  static std::shared_ptr<SegmentMetaRegistry> create();

  // A fresh meta for a new segment: max_doc 0, no deletes, with the
  // temporary-store flag set as given.
  SegmentMeta new_segment_meta(SegmentId id, uint32_t max_doc);
  // Registers `inner` and returns its meta.
  SegmentMeta track(InnerSegmentMeta inner);
  // Parses one entry of meta.json's "segments" and registers it. Fails with
  // a reader-style message ("missing field `max_doc`").
  Result<SegmentMeta, std::string> track_json(const nlohmann::json& json);

  // Every meta alive anywhere in the process, in registration order.
  std::vector<SegmentMeta> all() const;
  // The files of every live meta.
  std::set<std::string> all_files() const;

 private:
  SegmentMetaRegistry() = default;

  mutable std::mutex mu_;
  // Guarded by mu_. Expired entries are pruned on the way.
  mutable std::vector<std::weak_ptr<const InnerSegmentMeta>> items_;
};

}  // namespace morvane
