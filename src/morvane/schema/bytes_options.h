// BytesOptions: the options of byte-string fields.
//
// Plain value type; setters return *this. Serialized form in schema_json.h.
#pragma once

namespace morvane {

class BytesOptions {
 public:
  BytesOptions() = default;

  BytesOptions& set_indexed(bool indexed = true) {
    indexed_ = indexed;
    return *this;
  }
  BytesOptions& set_fieldnorms(bool fieldnorms = true) {
    fieldnorms_ = fieldnorms;
    return *this;
  }
  BytesOptions& set_fast(bool fast = true) {
    fast_ = fast;
    return *this;
  }
  BytesOptions& set_stored(bool stored = true) {
    stored_ = stored;
    return *this;
  }

  bool is_indexed() const { return indexed_; }
  bool fieldnorms() const { return fieldnorms_; }
  bool is_fast() const { return fast_; }
  bool is_stored() const { return stored_; }

  friend bool operator==(const BytesOptions&, const BytesOptions&) = default;

 private:
  bool indexed_ = false;
  bool fieldnorms_ = false;
  bool fast_ = false;
  bool stored_ = false;
};

}  // namespace morvane
