// Field: the id of a schema field, its position in the schema (the first
// field is 0).
//
// Terms and stored documents carry it on 32 bits; the in-memory CompactDoc
// keeps it on 16 bits. Plain value type, freely copied between threads.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace morvane {

class Field {
 public:
  constexpr Field() = default;
  constexpr explicit Field(uint32_t field_id) : field_id_(field_id) {}

  static constexpr Field from_field_id(uint32_t field_id) { return Field(field_id); }
  constexpr uint32_t field_id() const { return field_id_; }

  friend constexpr auto operator<=>(const Field&, const Field&) = default;

 private:
  uint32_t field_id_ = 0;
};

}  // namespace morvane

template <>
struct std::hash<morvane::Field> {
  size_t operator()(const morvane::Field& field) const noexcept {
    return std::hash<uint32_t>()(field.field_id());
  }
};
