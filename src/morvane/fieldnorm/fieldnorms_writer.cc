/*
 * Buffers one encoded field-norm byte per document for each field with norms, then hands the
 * buffers to a FieldNormsSerializer. buffers_ is indexed by field id, with one slot per schema
 * entry, and the slot is empty for a field without norms. record appends one byte, padding skipped
 * documents with id 0. serialize pads every buffer to max_doc before writing them in increasing
 * field id.
 */
#include "morvane/fieldnorm/fieldnorms_writer.h"

#include "morvane/common/check.h"
#include "morvane/fieldnorm/fieldnorm_table.h"

namespace morvane::fieldnorm {

FieldNormsWriter::FieldNormsWriter(const Schema& schema) {
  for (const FieldEntry& entry : schema.field_entries()) {
    if (entry.has_fieldnorms()) {
      buffers_.emplace_back(std::vector<uint8_t>());
    } else {
      buffers_.emplace_back(std::nullopt);
    }
  }
}

void FieldNormsWriter::record(uint32_t doc, Field field, uint32_t length) {
  if (field.field_id() >= buffers_.size()) return;
  std::optional<std::vector<uint8_t>>& buffer = buffers_[field.field_id()];
  if (!buffer) return;
  // A doc below the size is already filled, either recorded or padded by a later doc or by
  // fill_up_to_max_doc. So recording doc 2 after doc 5 also stops here.
  MORVANE_CHECK(doc >= buffer->size(), "Cannot register a given fieldnorm twice");
  buffer->resize(doc, 0);
  buffer->push_back(encode_fieldnorm(length));
}

void FieldNormsWriter::fill_up_to_max_doc(uint32_t max_doc) {
  for (std::optional<std::vector<uint8_t>>& buffer : buffers_) {
    if (buffer) buffer->resize(max_doc, 0);
  }
}

std::optional<std::span<const uint8_t>> FieldNormsWriter::get_field(Field field) const {
  if (field.field_id() >= buffers_.size() || !buffers_[field.field_id()]) return std::nullopt;
  return std::span<const uint8_t>(*buffers_[field.field_id()]);
}

size_t FieldNormsWriter::mem_usage() const {
  size_t total = 0;
  for (const std::optional<std::vector<uint8_t>>& buffer : buffers_) {
    // Capacity, not size, so bytes that are reserved but unused are counted too.
    if (buffer) total += buffer->capacity();
  }
  return total;
}

IoResult FieldNormsWriter::serialize(FieldNormsSerializer serializer, uint32_t max_doc) && {
  fill_up_to_max_doc(max_doc);
  for (uint32_t field_id = 0; field_id < buffers_.size(); ++field_id) {
    if (buffers_[field_id]) {
      // The first section that fails returns at once, and the file is not closed.
      MORVANE_TRY(serializer.serialize_field(Field(field_id), *buffers_[field_id]));
    }
  }
  return std::move(serializer).close();
}

}  // namespace morvane::fieldnorm
