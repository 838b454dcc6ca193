/*
 * Writes one segment's inverted index into three composite files. new_field opens a section per
 * field in each file, writes the field's u64 token total into its postings section, and returns a
 * FieldSerializer that points at the section writers. For each term, new_term, write_doc and
 * close_term record the term's byte ranges, measured from the section starts, in a TermInfo for
 * the dictionary builder. The field's close() finishes the dictionary and flushes; the
 * serializer's close() then terminates the three files.
 */
#include "morvane/postings/inverted_index_serializer.h"

#include <vector>

#include "morvane/common/check.h"
#include "morvane/common/little_endian.h"
#include "morvane/index/segment.h"
#include "morvane/schema/field_entry.h"

namespace morvane::postings {

FieldSerializer::FieldSerializer(termdict::TermDictionaryBuilder term_dictionary_builder,
                                 CountingWriter& postings_write, uint64_t postings_start,
                                 CountingWriter& positions_write, uint64_t positions_start,
                                 PostingsSerializer postings_serializer, bool with_positions)
    : term_dictionary_builder_(std::move(term_dictionary_builder)),
      postings_write_(&postings_write),
      postings_start_(postings_start),
      positions_write_(&positions_write),
      positions_start_(positions_start),
      postings_serializer_(std::move(postings_serializer)) {
  // Without a positions serializer, write_doc and write_encoded_positions drop position data.
  if (with_positions) positions_serializer_.emplace();
}

IoResult FieldSerializer::new_term(std::span<const uint8_t> term, bool record_term_freq) {
  MORVANE_CHECK(!term_open_, "Called new_term, while the previous term was not closed.");
  // If the dictionary rejects the key, term_open_ stays false and nothing of the term is recorded.
  MORVANE_TRY(term_dictionary_builder_.insert_term(term));
  term_open_ = true;
  num_docs_in_term_ = 0;
  current_term_info_ = termdict::TermInfo{};
  // Offsets are taken relative to the section starts; because postings_start_ lies past the u64
  // header, a field's first term starts at 0.
  current_term_info_.postings_range.start = postings_write_->written_bytes() - postings_start_;
  current_term_info_.positions_range.start = positions_write_->written_bytes() - positions_start_;
  postings_serializer_.new_term(record_term_freq);
  return Ok();
}

void FieldSerializer::write_doc(DocId doc, uint32_t term_freq,
                                std::span<const uint32_t> position_deltas) {
  ++num_docs_in_term_;
  postings_serializer_.write_doc(doc, term_freq);
  if (positions_serializer_) positions_serializer_->write_all(position_deltas);
}

IoResult FieldSerializer::close_term() {
  // A no-op without an open term, so close() can call it unconditionally.
  if (!term_open_) return Ok();
  // The term's bytes are written out first so that the end offsets read below include them.
  MORVANE_TRY(postings_serializer_.close_term(num_docs_in_term_, *postings_write_));
  if (positions_serializer_) MORVANE_TRY(positions_serializer_->close_term(*positions_write_));
  // doc_freq comes from the count of write_doc calls, not from the caller.
  current_term_info_.doc_freq = num_docs_in_term_;
  current_term_info_.postings_range.end = postings_write_->written_bytes() - postings_start_;
  current_term_info_.positions_range.end = positions_write_->written_bytes() - positions_start_;
  term_dictionary_builder_.insert_term_info(current_term_info_);
  term_open_ = false;
  return Ok();
}

IoResult FieldSerializer::close() && {
  MORVANE_TRY(close_term());
  MORVANE_TRY(std::move(term_dictionary_builder_).finish());
  MORVANE_TRY(postings_write_->flush());
  return positions_write_->flush();
}

InvertedIndexSerializer::InvertedIndexSerializer(Schema schema,
                                                 std::unique_ptr<TerminatingWrite> terms_write,
                                                 std::unique_ptr<TerminatingWrite> postings_write,
                                                 std::unique_ptr<TerminatingWrite> positions_write)
    : schema_(std::move(schema)),
      terms_write_(std::move(terms_write)),
      postings_write_(std::move(postings_write)),
      positions_write_(std::move(positions_write)) {}

Result<std::unique_ptr<InvertedIndexSerializer>, MorvaneError> InvertedIndexSerializer::open(
    const Segment& segment) {
  MORVANE_ASSIGN_OR_RETURN(WritePtr terms, segment.open_write(SegmentComponent::Terms));
  MORVANE_ASSIGN_OR_RETURN(WritePtr postings, segment.open_write(SegmentComponent::Postings));
  MORVANE_ASSIGN_OR_RETURN(WritePtr positions, segment.open_write(SegmentComponent::Positions));
  return std::make_unique<InvertedIndexSerializer>(segment.schema(), std::move(terms),
                                                   std::move(postings), std::move(positions));
}

Result<FieldSerializer, IoError> InvertedIndexSerializer::new_field(
    Field field, uint64_t total_num_tokens,
    std::optional<fieldnorm::FieldNormReader> fieldnorm_reader) {
  const FieldEntry& entry = schema_.get_field_entry(field);
  IndexRecordOption record_option = IndexRecordOption::Basic;
  // Only text and JSON fields take their indexing option, and Basic when it is unset; every other
  // field type records Basic.
  if (entry.field_type().text_options() != nullptr ||
      entry.field_type().json_object_options() != nullptr) {
    record_option = entry.index_record_option().value_or(IndexRecordOption::Basic);
  }
  float average_fieldnorm = 0.0f;
  // E.g. 1000 tokens over 250 docs gives 4.0. Without a reader, or with no docs, it stays 0 and
  // the division is never done.
  if (fieldnorm_reader && fieldnorm_reader->num_docs() > 0) {
    average_fieldnorm = static_cast<float>(total_num_tokens) /
                        static_cast<float>(fieldnorm_reader->num_docs());
  }

  CountingWriter& terms = terms_write_.start_section(field.field_id());
  CountingWriter& postings = postings_write_.start_section(field.field_id());
  CountingWriter& positions = positions_write_.start_section(field.field_id());

  // 8-byte little-endian total; the start offsets are taken after it, so term ranges exclude the
  // header.
  uint8_t header[8];
  store_u64_le(header, total_num_tokens);
  MORVANE_TRY(postings.write_all(std::span<const uint8_t>(header, 8)));
  const uint64_t postings_start = postings.written_bytes();
  const uint64_t positions_start = positions.written_bytes();

  MORVANE_ASSIGN_OR_RETURN(termdict::TermDictionaryBuilder builder,
                           termdict::TermDictionaryBuilder::create(terms));
  PostingsSerializer postings_serializer(average_fieldnorm, record_option,
                                         std::move(fieldnorm_reader));
  // Positions are serialized only when the record option includes them.
  return FieldSerializer(std::move(builder), postings, postings_start, positions, positions_start,
                         std::move(postings_serializer), has_positions(record_option));
}

IoResult InvertedIndexSerializer::close() && {
  MORVANE_TRY(std::move(terms_write_).close());
  MORVANE_TRY(std::move(postings_write_).close());
  return std::move(positions_write_).close();
}

}  // namespace morvane::postings
