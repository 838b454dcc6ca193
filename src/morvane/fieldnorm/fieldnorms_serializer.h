// FieldNormsSerializer: writes a segment's ".fieldnorm" file.
//
// Byte layout: a composite file (directory/composite_write.h) with one
// section (field, 0) per field that has norms, in field order; a section
// holds max_doc bytes, byte d being the field-norm id of document d. Fields
// without norms have no section. Single owner.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "morvane/common/terminating_write.h"
#include "morvane/directory/composite_write.h"
#include "morvane/schema/field.h"

namespace morvane::fieldnorm {

class FieldNormsSerializer {
 public:
  // Requires: writer != nullptr (the segment's ".fieldnorm" component).
  explicit FieldNormsSerializer(std::unique_ptr<TerminatingWrite> writer)
      : composite_write_(std::move(writer)) {}

  // Writes `ids` as the section of `field` and flushes. Requires: the field
  // was not written before (a second section stops the process).
  IoResult serialize_field(Field field, std::span<const uint8_t> ids);

  // Writes the section table and terminates the file.
  IoResult close() &&;

 private:
  CompositeWrite composite_write_;
};

}  // namespace morvane::fieldnorm
