/*
 * Builds field-norm readers. It makes constant readers, readers over lengths encoded to one byte
 * per document, and per-field readers loaded from the sections of a composite file keyed by field
 * id.
 */
#include "morvane/fieldnorm/fieldnorm_reader.h"

namespace morvane::fieldnorm {

FieldNormReader FieldNormReader::constant(uint32_t num_docs, uint8_t fieldnorm_id) {
  return FieldNormReader(num_docs, fieldnorm_id);
}

FieldNormReader FieldNormReader::for_lengths(std::span<const uint32_t> lengths) {
  std::vector<uint8_t> ids;
  ids.reserve(lengths.size());
  // One id per length in order, so the byte at index d belongs to document d.
  for (uint32_t length : lengths) ids.push_back(encode_fieldnorm(length));
  return FieldNormReader(OwnedBytes::from_vector(std::move(ids)));
}

Result<FieldNormReaders, MorvaneError> FieldNormReaders::open(const FileSlice& file) {
  MORVANE_ASSIGN_OR_RETURN(CompositeFile composite, CompositeFile::open(file));
  return FieldNormReaders(std::move(composite));
}

Result<std::optional<FieldNormReader>, MorvaneError> FieldNormReaders::get_field(
    Field field) const {
  // The section id is the field id. A missing section gives none, not an error.
  std::optional<FileSlice> section = file_.open_read(field.field_id());
  if (!section) return std::optional<FieldNormReader>();
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes bytes, section->read_bytes());
  return std::optional<FieldNormReader>(FieldNormReader(std::move(bytes)));
}

}  // namespace morvane::fieldnorm
