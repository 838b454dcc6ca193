// NumericOptions: the options of u64, i64, f64 and bool fields.
//
// Plain value type; setters return *this. Serialized form in schema_json.h.
#pragma once

namespace morvane {

class NumericOptions {
 public:
  // Nothing set.
  NumericOptions() = default;

  NumericOptions& set_indexed(bool indexed = true) {
    indexed_ = indexed;
    return *this;
  }
  // Field norms are recorded only when the field is also indexed.
  NumericOptions& set_fieldnorms(bool fieldnorms = true) {
    fieldnorms_ = fieldnorms;
    return *this;
  }
  NumericOptions& set_fast(bool fast = true) {
    fast_ = fast;
    return *this;
  }
  NumericOptions& set_stored(bool stored = true) {
    stored_ = stored;
    return *this;
  }
  NumericOptions& set_coerce(bool coerce = true) {
    coerce_ = coerce;
    return *this;
  }

  bool is_indexed() const { return indexed_; }
  // The fieldnorms flag as set (see FieldType::has_fieldnorms for its effect).
  bool fieldnorms() const { return fieldnorms_; }
  bool is_fast() const { return fast_; }
  bool is_stored() const { return stored_; }
  bool should_coerce() const { return coerce_; }

  friend bool operator==(const NumericOptions&, const NumericOptions&) = default;

 private:
  bool indexed_ = false;
  bool fieldnorms_ = false;
  bool fast_ = false;
  bool stored_ = false;
  bool coerce_ = false;
};

}  // namespace morvane
