// FieldNormsWriter: collects the field-norm id of every document for each
// field of a schema that has norms, while a segment is being written.
//
// One byte buffer per such field; byte d is the id of document d, documents
// without the field get id 0. Owned by one segment writer; single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/fieldnorm/fieldnorms_serializer.h"
#include "morvane/schema/field.h"
#include "morvane/schema/schema.h"

namespace morvane::fieldnorm {

class FieldNormsWriter {
 public:
  explicit FieldNormsWriter(const Schema& schema);

  // Records `length` tokens of `field` for `doc`. Fields outside the schema
  // or without norms are ignored; skipped documents get id 0. Requires:
  // documents of a field arrive in increasing order (a repeated document
  // stops the process with "Cannot register a given fieldnorm twice").
  void record(uint32_t doc, Field field, uint32_t length);

  // Pads (with id 0) or truncates every buffer to `max_doc` bytes.
  void fill_up_to_max_doc(uint32_t max_doc);

  // The ids recorded for `field`, or nothing when it has no norms.
  std::optional<std::span<const uint8_t>> get_field(Field field) const;

  // Bytes held by the buffers.
  size_t mem_usage() const;

  // Pads to `max_doc`, writes every buffer in field order and closes the
  // serializer's file. Failures: the writer's.
  IoResult serialize(FieldNormsSerializer serializer, uint32_t max_doc) &&;

 private:
  std::vector<std::optional<std::vector<uint8_t>>> buffers_;
};

}  // namespace morvane::fieldnorm
