// FieldNormReader: the field-norm id (and length) of every document of one
// field in one segment; FieldNormReaders: the segment's ".fieldnorm" file,
// one reader per field that has norms.
//
// A reader is either one byte per document (a view of the file's section, no
// copy) or a constant: every document of a given count has the same id. Cheap
// to copy; immutable, so shared freely between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morvane/common/file_slice.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/directory/composite_file.h"
#include "morvane/error/morvane_error.h"
#include "morvane/fieldnorm/fieldnorm_table.h"
#include "morvane/schema/field.h"

namespace morvane::fieldnorm {

class FieldNormReader {
 public:
  // Byte d of `bytes` is the id of document d.
  explicit FieldNormReader(OwnedBytes bytes)
      : bytes_(std::move(bytes)), num_docs_(static_cast<uint32_t>(bytes_.len())) {}
  // Every one of `num_docs` documents has id `fieldnorm_id`.
  static FieldNormReader constant(uint32_t num_docs, uint8_t fieldnorm_id);
  // A reader over the encoded ids of `lengths` (tests and tools).
  static FieldNormReader for_lengths(std::span<const uint32_t> lengths);

  uint32_t num_docs() const { return num_docs_; }
  // The id every document has, for a constant reader.
  std::optional<uint8_t> constant_id() const { return constant_id_; }

  // The id of `doc`. A document beyond the reader (possible only with a
  // damaged postings list) reads as id 0 rather than outside the bytes.
  uint8_t fieldnorm_id(uint32_t doc) const {
    if (constant_id_) return *constant_id_;
    return doc < bytes_.len() ? bytes_[doc] : 0;
  }
  // Asks the processor to start loading the id of `doc`, for a caller that
  // knows which documents it will look up next. No effect on the result.
  void prefetch(uint32_t doc) const {
    if (!constant_id_ && doc < bytes_.len()) __builtin_prefetch(bytes_.data() + doc);
  }
  // The field length of `doc`, decoded through the table.
  uint32_t fieldnorm(uint32_t doc) const { return decode_fieldnorm_id(fieldnorm_id(doc)); }

 private:
  FieldNormReader(uint32_t num_docs, uint8_t fieldnorm_id)
      : num_docs_(num_docs), constant_id_(fieldnorm_id) {}

  OwnedBytes bytes_;
  uint32_t num_docs_ = 0;
  std::optional<uint8_t> constant_id_;
};

class FieldNormReaders {
 public:
  // Opens the composite file (footer already stripped). Failures: IoError
  // when its section table cannot be read.
  static Result<FieldNormReaders, MorvaneError> open(const FileSlice& file);

  // The reader of `field`, or nothing when the file has no section for it.
  // Failures: IoError reading the section.
  Result<std::optional<FieldNormReader>, MorvaneError> get_field(Field field) const;

 private:
  explicit FieldNormReaders(CompositeFile file) : file_(std::move(file)) {}
  CompositeFile file_;
};

}  // namespace morvane::fieldnorm
