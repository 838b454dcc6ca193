// FacetOptions: the options of facet fields. Facet fields are always indexed
// (one term per ancestor) and always recorded in the fast field; only storing
// is optional.
//
// Plain value type. Serialized form in schema_json.h.
#pragma once

namespace morvane {

class FacetOptions {
 public:
  FacetOptions() = default;

  FacetOptions& set_stored(bool stored = true) {
    stored_ = stored;
    return *this;
  }
  bool is_stored() const { return stored_; }

  friend bool operator==(const FacetOptions&, const FacetOptions&) = default;

 private:
  bool stored_ = false;
};

}  // namespace morvane
