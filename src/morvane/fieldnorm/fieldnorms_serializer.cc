/*
 * Writes each field's field-norm ids as one composite-file section keyed by field id, flushing
 * after each section, and closes the composite file at the end.
 */
#include "morvane/fieldnorm/fieldnorms_serializer.h"

namespace morvane::fieldnorm {

IoResult FieldNormsSerializer::serialize_field(Field field, std::span<const uint8_t> ids) {
  CountingWriter& writer = composite_write_.start_section(field.field_id());
  MORVANE_TRY(writer.write_all(ids));
  return writer.flush();
}

IoResult FieldNormsSerializer::close() && { return std::move(composite_write_).close(); }

}  // namespace morvane::fieldnorm
