// SegmentComponent: the files a segment is made of, with their codes and
// file-name extensions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace morvane {

enum class SegmentComponent : uint8_t {
  Postings = 0,    // ".idx"
  Positions = 1,   // ".pos"
  FastFields = 2,  // ".fast"
  FieldNorms = 3,  // ".fieldnorm"
  Terms = 4,       // ".term"
  Store = 5,       // ".store"
  TempStore = 6,   // ".store.temp", the store before documents are reordered
  Delete = 7,      // "." + delete opstamp + ".del"
};

inline constexpr std::array<SegmentComponent, 8> ALL_SEGMENT_COMPONENTS = {
    SegmentComponent::Postings,   SegmentComponent::Positions, SegmentComponent::FastFields,
    SegmentComponent::FieldNorms, SegmentComponent::Terms,     SegmentComponent::Store,
    SegmentComponent::TempStore,  SegmentComponent::Delete,
};

// The extension of every component except Delete, whose name depends on the
// delete opstamp (see SegmentMeta::relative_path).
constexpr std::string_view segment_component_extension(SegmentComponent component) {
  switch (component) {
    case SegmentComponent::Postings: return ".idx";
    case SegmentComponent::Positions: return ".pos";
    case SegmentComponent::FastFields: return ".fast";
    case SegmentComponent::FieldNorms: return ".fieldnorm";
    case SegmentComponent::Terms: return ".term";
    case SegmentComponent::Store: return ".store";
    case SegmentComponent::TempStore: return ".store.temp";
    case SegmentComponent::Delete: return ".del";
  }
  return "";
}

}  // namespace morvane
