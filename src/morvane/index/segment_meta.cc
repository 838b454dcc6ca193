/*
 * Names a segment's files, serializes its metadata and keeps the registry of metadata records
 * alive in the process. Derived metas copy the immutable record, change one field and register the
 * copy through track, which stores only a weak pointer under the mutex. all and all_files turn the
 * surviving weak pointers back into metas and file names, so a record is listed only while some
 * SegmentMeta holds it.
 */
#include "morvane/index/segment_meta.h"

#include <fmt/format.h>

#include "morvane/common/check.h"

namespace morvane {

std::string SegmentMeta::relative_path(SegmentComponent component) const {
  std::string path = id().uuid_string();
  if (component == SegmentComponent::Delete) {
    // Without deletes the opstamp defaults to 0, so the name is "<id>.0.del"; deletes at opstamp
    // 12 give "<id>.12.del".
    path += fmt::format(".{}.del", delete_opstamp().value_or(0));
  } else {
    path += segment_component_extension(component);
  }
  return path;
}

std::vector<std::string> SegmentMeta::list_files() const {
  std::vector<std::string> files;
  for (SegmentComponent component : ALL_SEGMENT_COMPONENTS) {
    // Of the eight components only the temporary store is optional, so the list has eight names,
    // or seven once the flag is cleared.
    if (component == SegmentComponent::TempStore && !include_temp_doc_store()) continue;
    files.push_back(relative_path(component));
  }
  return files;
}

SegmentMeta SegmentMeta::with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
  MORVANE_CHECK(num_deleted_docs <= max_doc(),
                "There cannot be more deleted docs than there are docs.");
  // The copy keeps the same flag pointer, so untrack_temp_docstore on either the old or the new
  // meta clears the flag for both.
  InnerSegmentMeta inner = *inner_;
  inner.deletes = DeleteMeta{num_deleted_docs, opstamp};
  return registry_->track(std::move(inner));
}

SegmentMeta SegmentMeta::with_max_doc(uint32_t max_doc) const {
  // Changing max_doc once deletes are recorded is refused; the check stops the process.
  MORVANE_CHECK(!deletes().has_value(), "assertion failed: self.tracked.deletes.is_none()");
  InnerSegmentMeta inner = *inner_;
  inner.max_doc = max_doc;
  return registry_->track(std::move(inner));
}

// ordered_json keeps insertion order, so keys come out as segment_id, max_doc, deletes, with
// deletes written as null rather than left out.
nlohmann::ordered_json SegmentMeta::to_json() const {
  nlohmann::ordered_json json;
  json["segment_id"] = id().json_string();
  json["max_doc"] = max_doc();
  if (deletes()) {
    nlohmann::ordered_json d;
    d["num_deleted_docs"] = deletes()->num_deleted_docs;
    d["opstamp"] = deletes()->opstamp;
    json["deletes"] = std::move(d);
  } else {
    json["deletes"] = nullptr;
  }
  return json;
}

std::string SegmentMeta::debug_string() const {
  if (!deletes()) return fmt::format("SegmentMeta({}, max_doc={})", id().debug_string(), max_doc());
  return fmt::format("SegmentMeta({}, max_doc={}, deletes={}@{})", id().debug_string(), max_doc(),
                     deletes()->num_deleted_docs, deletes()->opstamp);
}

std::shared_ptr<SegmentMetaRegistry> SegmentMetaRegistry::create() {
  return std::shared_ptr<SegmentMetaRegistry>(new SegmentMetaRegistry());
}

SegmentMeta SegmentMetaRegistry::new_segment_meta(SegmentId id, uint32_t max_doc) {
  InnerSegmentMeta inner;
  inner.segment_id = id;
  inner.max_doc = max_doc;
  // A fresh segment starts with its temporary store listed; track gives any record arriving
  // without a flag, such as one read from JSON, its own false flag.
  inner.include_temp_doc_store = std::make_shared<std::atomic<bool>>(true);
  return track(std::move(inner));
}

SegmentMeta SegmentMetaRegistry::track(InnerSegmentMeta inner) {
  if (!inner.include_temp_doc_store) {
    inner.include_temp_doc_store = std::make_shared<std::atomic<bool>>(false);
  }
  auto shared = std::make_shared<const InnerSegmentMeta>(std::move(inner));
  {
    std::lock_guard lock(mu_);
    // Expired entries are pruned on each registration, so the vector does not keep growing with
    // dropped records.
    std::erase_if(items_, [](const auto& weak) { return weak.expired(); });
    items_.push_back(shared);
  }
  // shared_from_this requires the registry to be owned by a shared_ptr, which the private
  // constructor and create() arrange.
  return SegmentMeta(std::move(shared), shared_from_this());
}

namespace {

template <class T>
Result<T, std::string> read_unsigned(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return Err(fmt::format("missing field `{}`", name));
  // A negative number fails is_number_unsigned, and anything above T's maximum is refused, so -1
  // for a u32 field gives "expected u32".
  if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<T>::max()) {
    return Err(fmt::format("invalid value for field `{}`: expected u{}", name, sizeof(T) * 8));
  }
  return static_cast<T>(it->get<uint64_t>());
}

}  // namespace

Result<SegmentMeta, std::string> SegmentMetaRegistry::track_json(const nlohmann::json& json) {
  if (!json.is_object()) return Err(std::string("invalid type: expected struct SegmentMeta"));
  InnerSegmentMeta inner;
  auto id = json.find("segment_id");
  if (id == json.end()) return Err(std::string("missing field `segment_id`"));
  // A non-string id is reported like a malformed one, with its JSON text, e.g. invalid segment id
  // "nope".
  std::optional<SegmentId> parsed = id->is_string() ? SegmentId::parse(id->get_ref<const std::string&>())
                                                    : std::nullopt;
  if (!parsed) return Err(fmt::format("invalid segment id {}", id->dump()));
  inner.segment_id = *parsed;
  MORVANE_ASSIGN_OR_RETURN(inner.max_doc, read_unsigned<uint32_t>(json, "max_doc"));
  auto deletes = json.find("deletes");
  if (deletes != json.end() && !deletes->is_null()) {
    if (!deletes->is_object()) return Err(std::string("invalid type: expected struct DeleteMeta"));
    DeleteMeta meta;
    MORVANE_ASSIGN_OR_RETURN(meta.num_deleted_docs, read_unsigned<uint32_t>(*deletes, "num_deleted_docs"));
    MORVANE_ASSIGN_OR_RETURN(meta.opstamp, read_unsigned<uint64_t>(*deletes, "opstamp"));
    if (meta.num_deleted_docs > inner.max_doc) {
      return Err(std::string("There cannot be more deleted docs than there are docs."));
    }
    inner.deletes = meta;
  }
  return track(std::move(inner));
}

std::vector<SegmentMeta> SegmentMetaRegistry::all() const {
  // Each live entry is turned into a strong pointer under the lock, so it cannot expire while the
  // metas are built after the lock is released.
  std::vector<std::shared_ptr<const InnerSegmentMeta>> alive;
  {
    std::lock_guard lock(mu_);
    std::erase_if(items_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : items_) {
      if (auto strong = weak.lock()) alive.push_back(std::move(strong));
    }
  }
  // shared_from_this yields a pointer to const here, so it is cast back to the non-const type
  // SegmentMeta holds.
  auto self = std::const_pointer_cast<SegmentMetaRegistry>(shared_from_this());
  std::vector<SegmentMeta> metas;
  metas.reserve(alive.size());
  for (auto& inner : alive) metas.push_back(SegmentMeta(std::move(inner), self));
  return metas;
}

std::set<std::string> SegmentMetaRegistry::all_files() const {
  std::set<std::string> files;
  for (const SegmentMeta& meta : all()) {
    for (std::string& file : meta.list_files()) files.insert(std::move(file));
  }
  return files;
}

}  // namespace morvane
