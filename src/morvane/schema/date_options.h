// DateOptions: the options of date fields, including the precision to which
// the fast field truncates values (terms always hold whole seconds).
//
// Plain value type; setters return *this. Serialized form in schema_json.h.
#pragma once

#include "morvane/common/date_time_precision.h"

namespace morvane {

class DateOptions {
 public:
  // Nothing set; precision Seconds.
  DateOptions() = default;

  DateOptions& set_indexed(bool indexed = true) {
    indexed_ = indexed;
    return *this;
  }
  DateOptions& set_fieldnorms(bool fieldnorms = true) {
    fieldnorms_ = fieldnorms;
    return *this;
  }
  DateOptions& set_fast(bool fast = true) {
    fast_ = fast;
    return *this;
  }
  DateOptions& set_stored(bool stored = true) {
    stored_ = stored;
    return *this;
  }
  DateOptions& set_precision(DateTimePrecision precision) {
    precision_ = precision;
    return *this;
  }

  bool is_indexed() const { return indexed_; }
  bool fieldnorms() const { return fieldnorms_; }
  bool is_fast() const { return fast_; }
  bool is_stored() const { return stored_; }
  DateTimePrecision get_precision() const { return precision_; }

  friend bool operator==(const DateOptions&, const DateOptions&) = default;

 private:
  bool indexed_ = false;
  bool fieldnorms_ = false;
  bool fast_ = false;
  bool stored_ = false;
  DateTimePrecision precision_ = DateTimePrecision::Seconds;
};

}  // namespace morvane
