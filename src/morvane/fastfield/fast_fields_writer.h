// FastFieldsWriter: the bridge from a segment's documents to its columnar
// writer. Decides from the schema which fields become columns, under which
// names and types, and records each document's fast values.
//
// One per segment writer; single thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "morvane/columnar/columnar_writer.h"
#include "morvane/common/date_time_precision.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/error/morvane_error.h"
#include "morvane/schema/document/compact_doc.h"
#include "morvane/schema/document/reference_value.h"
#include "morvane/schema/field.h"
#include "morvane/schema/field_type.h"
#include "morvane/schema/json_path_writer.h"
#include "morvane/schema/schema.h"
#include "morvane/tokenizer/text_analyzer.h"
#include "morvane/tokenizer/tokenizer_manager.h"

namespace morvane::fastfield {

// JSON leaves more than this many keys below the field are not recorded.
inline constexpr size_t JSON_DEPTH_LIMIT = 20;

class FastFieldsWriter {
 public:
  // Columns for every fast field of `schema`. Text and JSON fields naming a
  // fast-field tokenizer get a clone of it from `fast_field_tokenizers`.
  // Failures: an unregistered name: SchemaError "Tokenizer \"<name>\" not
  // found".
  static Result<FastFieldsWriter, MorvaneError> from_schema(
      const Schema& schema, const TokenizerManager& fast_field_tokenizers);

  // Records the fast values of every (field, value) pair of `doc` for row
  // `doc_id`. Requires: doc ids non-decreasing across calls.
  void add_document(RowId doc_id, const CompactDoc& doc);
  // Records one value of `field`: nulls and fields without a column are
  // ignored, arrays record each element. A number that the field's forced
  // numerical type cannot hold is ignored.
  void add_doc_value(RowId doc_id, Field field, const ReferenceValue& value);

  size_t mem_usage() const { return columnar_.mem_usage(); }
  const columnar::ColumnarWriter& columnar() const { return columnar_; }

  // Writes the columnar file of `num_docs` rows (see ColumnarWriter::serialize).
  IoResult serialize(RowId num_docs, std::optional<std::span<const RowId>> old_to_new_doc_ids,
                     Write& out) const {
    return columnar_.serialize(num_docs, old_to_new_doc_ids, out);
  }

 private:
  struct FastField {
    std::string column_name;
    FieldTypeTag type;
    std::optional<DateTimePrecision> precision;
    std::optional<TextAnalyzer> tokenizer;
    bool expand_dots = false;
  };

  void record_leaf(RowId doc_id, FastField& field, const ReferenceValue& value);
  void record_text(RowId doc_id, std::string_view column_name,
                   std::optional<TextAnalyzer>& tokenizer, std::string_view text);
  void record_json(RowId doc_id, FastField& field, const ReferenceValue& value, size_t depth);
  void record_json_leaf(RowId doc_id, FastField& field, const ReferenceValue& value);

  columnar::ColumnarWriter columnar_;
  // Indexed by field id; none for fields that are not fast.
  std::vector<std::optional<FastField>> fields_;
  // The column name of the JSON leaf being recorded: field name, 0x01, path.
  JsonPathWriter json_path_;
  std::string json_column_name_;
};

}  // namespace morvane::fastfield
