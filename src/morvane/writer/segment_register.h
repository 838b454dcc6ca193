// SegmentRegister: the segment entries of one side (committed or
// uncommitted) of the segment manager, by segment id. Owned by the
// SegmentManager, which guards it; not synchronized itself.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <vector>

#include "morvane/index/segment_id.h"
#include "morvane/writer/segment_entry.h"

namespace morvane::writer {

class SegmentRegister {
 public:
  SegmentRegister() = default;
  explicit SegmentRegister(std::vector<SegmentEntry> entries) {
    for (SegmentEntry& entry : entries) add(std::move(entry));
  }

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

  // Adds or replaces the entry of its segment id.
  void add(SegmentEntry entry) {
    const SegmentId id = entry.segment_id();
    entries_.insert_or_assign(id, std::move(entry));
  }
  void remove(const SegmentId& id) { entries_.erase(id); }
  std::optional<SegmentEntry> get(const SegmentId& id) const {
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  bool contains_all(std::span<const SegmentId> ids) const {
    for (const SegmentId& id : ids) {
      if (entries_.count(id) == 0) return false;
    }
    return true;
  }

  // The entries and the metas, in segment id order.
  std::vector<SegmentEntry> entries() const {
    std::vector<SegmentEntry> out;
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(entry);
    return out;
  }
  std::vector<SegmentMeta> metas() const {
    std::vector<SegmentMeta> out;
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(entry.meta());
    return out;
  }
  std::vector<SegmentId> ids() const {
    std::vector<SegmentId> out;
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(id);
    return out;
  }

 private:
  std::map<SegmentId, SegmentEntry> entries_;
};

}  // namespace morvane::writer
