/*
 * Builds one segment from a stream of documents. add_document sorts a document's values by field,
 * checks the kinds of indexed values, and feeds fast fields. It then inverts each field's run of
 * values into the shared IndexingContext and finally stores the whole document. Inversion goes
 * through a per-field postings-writer variant and analyzer, both indexed by field id, and reuses
 * term_buffer_ for every term. finalize must run once and last. It writes field norms, reads them
 * back for the postings, then writes postings, fast fields, and closes the serializer.
 */
#include "morvane/indexer/segment_writer.h"

#include <algorithm>
#include <string>

#include "morvane/common/debug_text.h"
#include "morvane/common/log.h"
#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/schema/document/json_term.h"
#include "morvane/schema/document/reference_value.h"
#include "morvane/stacker/shared_arena_hash_map.h"
#include "morvane/tokenizer/pre_tokenized_string.h"

namespace morvane::indexer {
namespace {

// Logger for the debug steps of finalize.
spdlog::logger& logger() { return log::get("morvane::indexer::segment_writer"); }

// The value kind an indexed non-text field accepts (text and JSON accept
// anything and ignore what they cannot index).
std::optional<CompactValueKind> expected_kind(FieldTypeTag tag) {
  // Str and JsonObject give nullopt, so check_value_kinds accepts any value kind for them.
  switch (tag) {
    case FieldTypeTag::U64: return CompactValueKind::U64;
    case FieldTypeTag::I64: return CompactValueKind::I64;
    case FieldTypeTag::F64: return CompactValueKind::F64;
    case FieldTypeTag::Bool: return CompactValueKind::Bool;
    case FieldTypeTag::Date: return CompactValueKind::Date;
    case FieldTypeTag::Facet: return CompactValueKind::Facet;
    case FieldTypeTag::Bytes: return CompactValueKind::Bytes;
    case FieldTypeTag::IpAddr: return CompactValueKind::IpAddr;
    case FieldTypeTag::Str:
    case FieldTypeTag::JsonObject: return std::nullopt;
  }
  // Reached only for a tag value outside the listed enumerators.
  return std::nullopt;
}

// Most significant byte first, so 258 is appended as 00 00 01 02. Terms of one path then sort
// together by the path id's bytes.
void append_u32_be(Term& term, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  term.append_bytes(std::span<const uint8_t>(bytes, 4));
}

}  // namespace

// stacker::initial_table_capacity gives nullopt when the budget cannot hold the smallest table.
// Per the tests, 24,579 bytes gives 1,024 slots and 12,582,915 gives 524,288.
Result<size_t, MorvaneError> compute_initial_table_size(uint64_t memory_budget) {
  const std::optional<size_t> capacity = stacker::initial_table_capacity(memory_budget);
  if (!capacity) {
    return Err(MorvaneError::InvalidArgument{
        "per thread memory budget (=" + std::to_string(memory_budget) +
        ") is too small. Raise the memory budget or lower the number of threads."});
  }
  return *capacity;
}

// The budget check comes first, and every analyzer plus the fast-field writer are resolved before
// SegmentSerializer::for_segment. Budget and tokenizer errors therefore return before any segment
// file exists.
Result<SegmentWriter, MorvaneError> SegmentWriter::for_segment(uint64_t memory_budget,
                                                               Segment segment) {
  MORVANE_ASSIGN_OR_RETURN(const size_t table_capacity, compute_initial_table_size(memory_budget));
  // Copied by value: `segment` is moved into the serializer below, and the writer keeps its own
  // schema.
  const Schema schema = segment.schema();
  const Index& index = segment.index();

  // These three vectors get one entry per schema field in schema order, so the field id indexes
  // each of them.
  std::vector<FieldInfo> fields;
  std::vector<PostingsWriter> postings_writers;
  std::vector<TextAnalyzer> analyzers;
  for (const FieldEntry& entry : schema.field_entries()) {
    const FieldType& type = entry.field_type();
    FieldInfo info;
    info.tag = type.tag();
    info.indexed = entry.is_indexed();
    info.has_fieldnorms = entry.has_fieldnorms();
    info.fast = entry.is_fast();
    // Fields without text indexing options, including numeric ones, look up the default tokenizer.
    // analyzers_ thus holds an entry for every field id.
    std::string_view tokenizer_name = DEFAULT_TOKENIZER_NAME;
    if (const TextOptions* text = type.text_options()) {
      if (const TextFieldIndexing* indexing = text->get_indexing_options()) {
        tokenizer_name = indexing->tokenizer();
      }
    } else if (const JsonObjectOptions* json = type.json_object_options()) {
      info.expand_dots = json->is_expand_dots_enabled();
      if (const TextFieldIndexing* indexing = json->get_text_indexing_options()) {
        tokenizer_name = indexing->tokenizer();
      }
    }
    std::optional<TextAnalyzer> analyzer = index.tokenizers().get(tokenizer_name);
    // A missing analyzer fails for_segment for any field, including fields that never tokenize
    // text.
    if (!analyzer) {
      return Err(MorvaneError::SchemaError{"Error getting tokenizer for field: " + entry.name()});
    }
    analyzers.push_back(std::move(*analyzer));
    // The variant alternative chosen here decides which index_* path can use this field.
    postings_writers.push_back(make_postings_writer(entry));
    fields.push_back(info);
  }
  MORVANE_ASSIGN_OR_RETURN(
      fastfield::FastFieldsWriter fast_fields_writer,
      fastfield::FastFieldsWriter::from_schema(schema, index.fast_field_tokenizers()));
  MORVANE_ASSIGN_OR_RETURN(SegmentSerializer serializer,
                           SegmentSerializer::for_segment(std::move(segment)));
  return SegmentWriter(schema, table_capacity, std::move(fields), std::move(postings_writers),
                       std::move(analyzers), std::move(fast_fields_writer), std::move(serializer));
}

SegmentWriter::SegmentWriter(Schema schema, size_t table_capacity, std::vector<FieldInfo> fields,
                             std::vector<PostingsWriter> postings_writers,
                             std::vector<TextAnalyzer> analyzers,
                             fastfield::FastFieldsWriter fast_fields_writer,
                             SegmentSerializer serializer)
    : schema_(std::move(schema)),
      ctx_(table_capacity),
      fields_(std::move(fields)),
      postings_writers_(std::move(postings_writers)),
      analyzers_(std::move(analyzers)),
      fieldnorms_writer_(schema_),
      fast_fields_writer_(std::move(fast_fields_writer)),
      serializer_(std::move(serializer)),
      term_buffer_(Term::with_type_and_field(Type::Str, Field(0))) {}

// Sums the term index, the JSON path map, norm buffers, fast-field buffers and the store's pending
// bytes. The tests use it against the arena page and slot sizes.
size_t SegmentWriter::mem_usage() const {
  return ctx_.mem_usage() + ctx_.path_to_unordered_id.mem_usage() +
         fieldnorms_writer_.mem_usage() + fast_fields_writer_.mem_usage() +
         serializer_.store_writer().mem_usage();
}

Result<void, MorvaneError> SegmentWriter::add_document(const AddOperation& operation) {
  // Document ids are dense and given in call order: the n-th accepted document gets id n-1.
  const DocId doc = max_doc_;
  const CompactDoc& document = operation.document;

  // Group the values by field, keeping the order of one field's values.
  field_values_.clear();
  for (size_t i = 0; i < document.len(); ++i) {
    auto [field, value] = document.field_value(i);
    field_values_.push_back(FieldValue{field.field_id(), value});
  }
  // Sorting only when needed keeps the common in-order case cheap. Stable sorting keeps one
  // field's values in their document order, which sets their positions. For example, fields 3,1,3
  // become 1,3,3 with the two field-3 values unchanged in order.
  if (!std::is_sorted(field_values_.begin(), field_values_.end(),
                      [](const FieldValue& a, const FieldValue& b) { return a.field < b.field; })) {
    std::stable_sort(field_values_.begin(), field_values_.end(),
                     [](const FieldValue& a, const FieldValue& b) { return a.field < b.field; });
  }
  // Runs before any state changes. A refused document leaves opstamps, fast fields, the term index
  // and max_doc_ untouched; field_values_ is scratch.
  MORVANE_TRY(check_value_kinds());

  // One push per accepted document, so the opstamp at index n belongs to doc id n.
  doc_opstamps_.push_back(operation.opstamp);
  for (const FieldValue& fv : field_values_) {
    // Values of field ids past the schema are ignored here, in check_value_kinds and in
    // index_document. Fast fields take values whether or not the field is indexed.
    if (fv.field < fields_.size() && fields_[fv.field].fast) {
      fast_fields_writer_.add_doc_value(doc, Field(fv.field), fv.value.as_value());
    }
  }
  // Indexed under the current max_doc_, which is incremented only afterwards.
  index_document(doc);
  ++max_doc_;
  // The store receives the full document, not the grouped values.
  MORVANE_TRY(serializer_.store_writer().store(document, schema_));
  return Ok();
}

// Skips unknown and non-indexed fields, and returns the first mismatch found in field order. For
// example, an i64 in indexed u64 field "count" gives Expected a U64 for field "count".
Result<void, MorvaneError> SegmentWriter::check_value_kinds() const {
  for (const FieldValue& fv : field_values_) {
    if (fv.field >= fields_.size()) continue;
    const FieldInfo& info = fields_[fv.field];
    if (!info.indexed) continue;
    const std::optional<CompactValueKind> expected = expected_kind(info.tag);
    if (!expected || fv.value.kind() == *expected) continue;
    const FieldEntry& entry = schema_.get_field_entry(Field(fv.field));
    return Err(MorvaneError::SchemaError{"Expected a " +
                                         std::string(type_name(entry.field_type().value_type())) +
                                         " for field " + debug_quote(entry.name())});
  }
  return Ok();
}

// Walks runs of equal field id [begin, end). Sorted ids 0,0,2 give runs [0,2) and [2,3). Each
// indexed field is then handled once with all its values.
void SegmentWriter::index_document(DocId doc) {
  size_t begin = 0;
  while (begin < field_values_.size()) {
    const uint32_t field_id = field_values_[begin].field;
    size_t end = begin + 1;
    while (end < field_values_.size() && field_values_[end].field == field_id) ++end;
    if (field_id < fields_.size() && fields_[field_id].indexed) {
      const Field field(field_id);
      switch (fields_[field_id].tag) {
        case FieldTypeTag::Str:
          std::visit(
              [&](auto& writer) {
                using W = std::decay_t<decltype(writer)>;
                // Only variant alternatives that declare a Recorder type take text. For any other
                // alternative the lambda does nothing.
                if constexpr (requires { typename W::Recorder; }) {
                  index_text_field(doc, field, begin, end, writer);
                }
              },
              postings_writers_[field_id]);
          break;
        case FieldTypeTag::JsonObject:
          std::visit(
              [&](auto& writer) {
                using W = std::decay_t<decltype(writer)>;
                // Likewise, only alternatives with a TextRecorder type take JSON; others leave the
                // field unindexed.
                if constexpr (requires { typename W::TextRecorder; }) {
                  index_json_field(doc, field, begin, end, writer);
                }
              },
              postings_writers_[field_id]);
          break;
        case FieldTypeTag::Facet: index_facet_field(doc, field, begin, end); break;
        // The remaining indexed tags are the single-term value types: numbers, bool, date, IP and
        // bytes.
        default: index_value_field(doc, field, begin, end); break;
      }
    }
    begin = end;
  }
}

template <class W>
void SegmentWriter::index_text_field(DocId doc, Field field, size_t begin, size_t end, W& writer) {
  // One position shared by all of the field's values, so positions and the token count continue
  // across values. In the tests, "a b c" then "d e" puts d at 4.
  IndexingPosition position;
  TextAnalyzer& analyzer = analyzers_[field.field_id()];
  term_buffer_.set_field_and_type(field, Type::Str);
  for (size_t i = begin; i < end; ++i) {
    const CompactDocValue& value = field_values_[i].value;
    // Values of other kinds are ignored; text fields accept any kind.
    if (value.kind() == CompactValueKind::Str) {
      const ReferenceValue ref = value.as_value();
      TokenStream& stream = analyzer.token_stream(*ref.as_str());
      writer.index_text(doc, stream, term_buffer_, 0, position, ctx_);
    } else if (value.kind() == CompactValueKind::PreTokStr) {
      const ReferenceValue ref = value.as_value();
      PreTokenizedStream stream(*ref.as_pre_tok_str());
      writer.index_text(doc, stream, term_buffer_, 0, position, ctx_);
    }
  }
  // The norm is the token total over all the field's values. Values "a b c", "d e", "" and "f a"
  // give 7.
  if (fields_[field.field_id()].has_fieldnorms) {
    fieldnorms_writer_.record(doc, field, position.num_tokens);
  }
}

template <class R>
void SegmentWriter::index_json_field(DocId doc, Field field, size_t begin, size_t end,
                                     JsonPostingsWriter<R>& writer) {
  // Top-level values that are not objects are skipped.
  for (size_t i = begin; i < end; ++i) {
    const ReferenceValue value = field_values_[i].value.as_value();
    if (!value.is_object()) continue;
    // The path restarts for each value, and expand_dots follows this field's options.
    json_path_.clear();
    json_path_.set_expand_dots(fields_[field.field_id()].expand_dots);
    index_json_value(doc, field, value, writer);
  }
  // Resets only the path positions this field touched, with no full clear. A path listed twice is
  // just reset twice. Positions carry across the field's values within the document, but not into
  // the next document or field.
  for (uint32_t path_id : touched_json_paths_) json_positions_[path_id] = IndexingPosition{};
  touched_json_paths_.clear();
}

template <class R>
void SegmentWriter::index_json_value(DocId doc, Field field, const ReferenceValue& value,
                                     JsonPostingsWriter<R>& writer) {
  // Objects recurse per member, while arrays recurse without a path step. Array elements therefore
  // share their parent's path and positions.
  if (value.is_object()) {
    for (const auto& [key, child] : value.iter_object()) {
      // A path may not hold the end-of-path byte: the member is skipped with
      // its subtree.
      if (key.find('\0') != std::string_view::npos) continue;
      // push/pop keep json_path_ equal to the key chain of the member being visited.
      json_path_.push(key);
      index_json_value(doc, field, child, writer);
      json_path_.pop();
    }
    return;
  }
  if (value.is_array()) {
    for (const ReferenceValue& element : value.iter_array()) {
      index_json_value(doc, field, element, writer);
    }
    return;
  }
  const ReferenceValueLeaf& leaf = *value.as_leaf();
  // Null leaves produce no term.
  if (leaf.is_null()) return;
  // Ids are allocated in first-seen order across the segment, so they are not in byte order of the
  // paths. The tests still read terms back sorted by path bytes.
  const uint32_t path_id = ctx_.path_to_unordered_id.get_or_allocate_unordered_id(json_path_.as_str());
  term_buffer_.set_field_and_type(field, Type::Json);
  append_u32_be(term_buffer_, path_id);
  if (const std::optional<std::string_view> text = leaf.as_str()) {
    // Grown on demand; new entries start as default IndexingPosition.
    if (path_id >= json_positions_.size()) json_positions_.resize(path_id + 1);
    touched_json_paths_.push_back(path_id);
    // Layout after the path id: one type-code byte, then the token. The 5 passed below equals the
    // 4 path-id bytes plus this byte.
    const uint8_t code = type_code(Type::Str);
    term_buffer_.append_bytes(std::span<const uint8_t>(&code, 1));
    TokenStream& stream = analyzers_[field.field_id()].token_stream(*text);
    writer.text_writer().index_text(doc, stream, term_buffer_, 5, json_positions_[path_id], ctx_);
    return;
  }
  // When the leaf's value is not appended, no term is indexed for it.
  if (append_json_fast_value(term_buffer_, leaf)) {
    // Non-text leaves are subscribed with position 0 and no analyzer. The tests read them back
    // with doc ids only.
    writer.non_text_writer().subscribe(doc, 0, term_buffer_.serialized_term(), ctx_);
  }
}

void SegmentWriter::index_facet_field(DocId doc, Field field, size_t begin, size_t end) {
  // std::get throws std::bad_variant_access if the field's writer is not this alternative.
  auto& writer = std::get<SpecializedPostingsWriter<DocIdRecorder>>(postings_writers_[field.field_id()]);
  term_buffer_.set_field_and_type(field, Type::Facet);
  for (size_t i = begin; i < end; ++i) {
    const ReferenceValue value = field_values_[i].value.as_value();
    // The tokenizer yields every ancestor path. "/a/b" gives "", "a" and "a\0b".
    FacetTokenStream stream = facet_tokenizer_.token_stream(*value.as_facet());
    while (stream.advance()) {
      // Each token is the full path prefix, so the value bytes restart from empty for every token.
      // No field norm is recorded for facets.
      term_buffer_.truncate_value_bytes(0);
      term_buffer_.append_bytes(stream.token().text);
      writer.subscribe(doc, 0, term_buffer_.serialized_term(), ctx_);
    }
  }
}

void SegmentWriter::index_value_field(DocId doc, Field field, size_t begin, size_t end) {
  auto& writer = std::get<SpecializedPostingsWriter<DocIdRecorder>>(postings_writers_[field.field_id()]);
  // The term type comes from the schema's value type for this field.
  term_buffer_.set_field_and_type(field, schema_.get_field_entry(field).field_type().value_type());
  for (size_t i = begin; i < end; ++i) {
    const ReferenceValue value = field_values_[i].value.as_value();
    switch (fields_[field.field_id()].tag) {
      // check_value_kinds already matched the kind to the tag, so each accessor's optional holds a
      // value here.
      case FieldTypeTag::U64: term_buffer_.set_u64(*value.as_u64()); break;
      case FieldTypeTag::I64: term_buffer_.set_i64(*value.as_i64()); break;
      case FieldTypeTag::F64: term_buffer_.set_f64(*value.as_f64()); break;
      case FieldTypeTag::Bool: term_buffer_.set_bool(*value.as_bool()); break;
      case FieldTypeTag::Date: term_buffer_.set_date(*value.as_date()); break;
      case FieldTypeTag::IpAddr: term_buffer_.set_ip_addr(*value.as_ip_addr()); break;
      case FieldTypeTag::Bytes: term_buffer_.set_bytes(*value.as_bytes()); break;
      // Unreachable from index_document, which routes Str, JsonObject and Facet elsewhere.
      default: MORVANE_CHECK(false, "assertion failed: a value field"); break;
    }
    writer.subscribe(doc, 0, term_buffer_.serialized_term(), ctx_);
  }
  if (fields_[field.field_id()].has_fieldnorms) {
    // Value fields count values, not tokens: two u64 values in one document give norm 2.
    fieldnorms_writer_.record(doc, field, static_cast<uint32_t>(end - begin));
  }
}

// Field norms are written and read back first, then postings, then fast fields, then the remaining
// files closed. Any error returns at once.
Result<std::vector<Opstamp>, MorvaneError> SegmentWriter::finalize() && {
  // Field norms first: the postings serializer reads them back for the
  // block maxima.
  WritePtr fieldnorms_write = serializer_.extract_fieldnorms_write();
  // The first call moves the file out, so a second call finds nullptr and fails this check.
  MORVANE_CHECK(fieldnorms_write != nullptr, "assertion failed: finalize called once");
  MORVANE_TRY(std::move(fieldnorms_writer_)
                  .serialize(fieldnorm::FieldNormsSerializer(std::move(fieldnorms_write)), max_doc_));
  // Reopens the just-closed norms file for reading, to build one reader per field that has norms.
  MORVANE_ASSIGN_OR_RETURN(FileSlice fieldnorms_file,
                           serializer_.segment().open_read(SegmentComponent::FieldNorms));
  MORVANE_ASSIGN_OR_RETURN(fieldnorm::FieldNormReaders fieldnorm_readers,
                           fieldnorm::FieldNormReaders::open(fieldnorms_file));
  // Fields without norms keep nullopt at their id.
  std::vector<std::optional<fieldnorm::FieldNormReader>> readers(fields_.size());
  for (uint32_t field_id = 0; field_id < fields_.size(); ++field_id) {
    if (!fields_[field_id].has_fieldnorms) continue;
    MORVANE_ASSIGN_OR_RETURN(readers[field_id], fieldnorm_readers.get_field(Field(field_id)));
  }

  logger().debug("remap-and-write");
  // ctx_ is moved in, so the term index is consumed here.
  MORVANE_TRY(serialize_postings(std::move(ctx_), postings_writers_, schema_, readers,
                                 serializer_.postings_serializer()));

  logger().debug("fastfield-serialize");
  MORVANE_TRY(fast_fields_writer_.serialize(max_doc_, std::nullopt, serializer_.fast_field_write()));
  // Terminates the ".fast" file now; close() then finds it null and skips it.
  MORVANE_TRY(serializer_.close_fast_fields());

  logger().debug("serializer-close");
  // Closes the postings files and the store. The norms file was already taken, so close skips it.
  MORVANE_TRY(std::move(serializer_).close());
  // Opstamps in doc-id order, one per accepted document.
  return std::move(doc_opstamps_);
}

}  // namespace morvane::indexer
