// FieldEntry: the declaration of one schema field, its name and FieldType,
// with the derived properties the engine asks of a field.
//
// Plain immutable value type; a Schema holds one per field.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "morvane/schema/field_type.h"

namespace morvane {

class FieldEntry {
 public:
  FieldEntry(std::string name, FieldType field_type)
      : name_(std::move(name)), field_type_(std::move(field_type)) {}

  const std::string& name() const { return name_; }
  const FieldType& field_type() const { return field_type_; }

  // See FieldType for each property.
  bool is_indexed() const { return field_type_.is_indexed(); }
  std::optional<IndexRecordOption> index_record_option() const {
    return field_type_.index_record_option();
  }
  bool has_fieldnorms() const { return field_type_.has_fieldnorms(); }
  bool is_fast() const { return field_type_.is_fast(); }
  bool is_stored() const { return field_type_.is_stored(); }

  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;

 private:
  std::string name_;
  FieldType field_type_;
};

}  // namespace morvane
