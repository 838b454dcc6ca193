// SegmentWriter: turns a stream of documents into one new segment.
//
// For each document it inverts the indexed fields into the in-memory term
// index (IndexingContext), records field norms, hands fast-field values to
// the columnar writer and appends the stored fields to the document store.
// finalize() writes the field norms, the postings, positions and term
// dictionaries, and the fast fields, and closes every file of the segment.
//
// Owned by one indexing thread; nothing in it is shared or locked (each
// field has its own analyzer clone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/fastfield/fast_fields_writer.h"
#include "morvane/fieldnorm/fieldnorms_writer.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/indexing_context.h"
#include "morvane/indexer/indexing_position.h"
#include "morvane/indexer/operation.h"
#include "morvane/indexer/postings_writer.h"
#include "morvane/indexer/segment_serializer.h"
#include "morvane/schema/document/compact_doc_value.h"
#include "morvane/schema/json_path_writer.h"
#include "morvane/schema/schema.h"
#include "morvane/schema/term.h"
#include "morvane/tokenizer/facet_tokenizer.h"
#include "morvane/tokenizer/text_analyzer.h"

namespace morvane::indexer {

// The term-index capacity for a per-thread memory budget (see
// stacker::initial_table_capacity). Failure: InvalidArgument "per thread
// memory budget (=B) is too small. Raise the memory budget or lower the
// number of threads." when the budget is below 24,579 bytes.
Result<size_t, MorvaneError> compute_initial_table_size(uint64_t memory_budget);

class SegmentWriter {
 public:
  // A writer for the new, empty `segment`, whose files it creates.
  // Failures: the budget error above; SchemaError "Error getting tokenizer
  // for field: NAME" for an unknown indexing analyzer and "Tokenizer \"NAME\"
  // not found" for an unknown fast-field analyzer (both before any file is
  // created); the directory's errors creating the files.
  static Result<SegmentWriter, MorvaneError> for_segment(uint64_t memory_budget, Segment segment);

  SegmentWriter(SegmentWriter&&) = default;
  SegmentWriter& operator=(SegmentWriter&&) = default;

  // Adds the document as doc id max_doc(). Failures: SchemaError "Expected a
  // TYPE for field \"NAME\"" when an indexed non-text field holds a value of
  // another kind (the document is then not added and the writer stays
  // usable); the document store's I/O errors.
  Result<void, MorvaneError> add_document(const AddOperation& operation);

  // Bytes held: arena pages, table slots, field-norm buffers, fast-field
  // buffers and the document store's pending block.
  size_t mem_usage() const;

  uint32_t max_doc() const { return max_doc_; }
  const Segment& segment() const { return serializer_.segment(); }

  // Writes and closes every file of the segment and returns the opstamp of
  // each document, by doc id. The writer is spent afterwards. Failures: I/O
  // errors of any file.
  Result<std::vector<Opstamp>, MorvaneError> finalize() &&;

 private:
  // Cached per-field facts, by field id.
  struct FieldInfo {
    FieldTypeTag tag = FieldTypeTag::Str;
    bool indexed = false;
    bool has_fieldnorms = false;
    bool fast = false;
    bool expand_dots = false;
  };
  struct FieldValue {
    uint32_t field;
    CompactDocValue value;
  };

  SegmentWriter(Schema schema, size_t table_capacity, std::vector<FieldInfo> fields,
                std::vector<PostingsWriter> postings_writers, std::vector<TextAnalyzer> analyzers,
                fastfield::FastFieldsWriter fast_fields_writer, SegmentSerializer serializer);

  // Checks the kinds of the values of indexed non-text fields.
  Result<void, MorvaneError> check_value_kinds() const;
  void index_document(DocId doc);
  template <class W>
  void index_text_field(DocId doc, Field field, size_t begin, size_t end, W& writer);
  template <class R>
  void index_json_field(DocId doc, Field field, size_t begin, size_t end,
                        JsonPostingsWriter<R>& writer);
  template <class R>
  void index_json_value(DocId doc, Field field, const ReferenceValue& value,
                        JsonPostingsWriter<R>& writer);
  void index_facet_field(DocId doc, Field field, size_t begin, size_t end);
  void index_value_field(DocId doc, Field field, size_t begin, size_t end);

  Schema schema_;
  uint32_t max_doc_ = 0;
  IndexingContext ctx_;
  std::vector<FieldInfo> fields_;
  std::vector<PostingsWriter> postings_writers_;
  std::vector<TextAnalyzer> analyzers_;
  fieldnorm::FieldNormsWriter fieldnorms_writer_;
  fastfield::FastFieldsWriter fast_fields_writer_;
  SegmentSerializer serializer_;
  std::vector<Opstamp> doc_opstamps_;

  // Reused across documents.
  Term term_buffer_;
  std::vector<FieldValue> field_values_;
  FacetTokenizer facet_tokenizer_;
  JsonPathWriter json_path_;
  // Per JSON path id, within the JSON field being indexed.
  std::vector<IndexingPosition> json_positions_;
  std::vector<uint32_t> touched_json_paths_;
};

}  // namespace morvane::indexer
