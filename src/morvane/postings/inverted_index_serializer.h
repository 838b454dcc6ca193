// InvertedIndexSerializer: writes the inverted index of one segment: the
// postings (".idx"), positions (".pos") and term dictionary (".term") files,
// each a composite file with one section per field that has terms.
// FieldSerializer: writes one field's sections, term by term.
//
// Postings section of a field:
//   u64       total_num_tokens of the field in the segment
//   ...       each term's postings (postings_serializer.h), in term order;
//             a term's postings range counts from after the u64
// Positions section: each term's positions (position_serializer.h), ranges
// counting from the section start. Term section: the term dictionary
// (termdict/term_dictionary.h) with one TermInfo per term.
//
// Usage: new_field, then new_term / write_doc / close_term per term, then
// FieldSerializer::close, before the next field; finally close(). The field
// serializer borrows the inverted index serializer, which must not move
// meanwhile. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "morvane/common/counting_writer.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/directory/composite_write.h"
#include "morvane/error/morvane_error.h"
#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/common/doc_id.h"
#include "morvane/postings/position_serializer.h"
#include "morvane/postings/postings_serializer.h"
#include "morvane/schema/field.h"
#include "morvane/schema/schema.h"
#include "morvane/termdict/term_dictionary_builder.h"
#include "morvane/termdict/term_info.h"

namespace morvane {
class Segment;
}

namespace morvane::postings {

class FieldSerializer {
 public:
  FieldSerializer(FieldSerializer&&) = default;

  // Starts a term. Requires: no term open ("Called new_term, while the
  // previous term was not closed."). Failures: the dictionary's (a key not
  // above the previous one) and the writer's.
  // The term's documents are counted as they are written: a caller need not
  // know them in advance.
  IoResult new_term(std::span<const uint8_t> term, bool record_term_freq);

  // Appends one posting of the open term with its position deltas (ignored
  // when the field records no positions). Requires: docs increase.
  void write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas);

  // Appends positions of the open term already encoded as a position tail
  // (PositionSerializer::append_encoded_tail); ignored when the field records
  // no positions. Its documents are written with no position deltas.
  void write_encoded_positions(std::span<const uint8_t> vints) {
    if (positions_serializer_) positions_serializer_->append_encoded_tail(vints);
  }

  // Writes the open term's postings and positions and records its TermInfo.
  IoResult close_term();

  // Closes an open term and finishes the term dictionary.
  IoResult close() &&;

 private:
  friend class InvertedIndexSerializer;
  FieldSerializer(termdict::TermDictionaryBuilder term_dictionary_builder,
                  CountingWriter& postings_write, uint64_t postings_start,
                  CountingWriter& positions_write, uint64_t positions_start,
                  PostingsSerializer postings_serializer, bool with_positions);

  termdict::TermDictionaryBuilder term_dictionary_builder_;
  CountingWriter* postings_write_;
  uint64_t postings_start_;
  CountingWriter* positions_write_;
  uint64_t positions_start_;
  PostingsSerializer postings_serializer_;
  std::optional<PositionSerializer> positions_serializer_;
  bool term_open_ = false;
  uint32_t num_docs_in_term_ = 0;
  termdict::TermInfo current_term_info_;
};

class InvertedIndexSerializer {
 public:
  // Over the three files' writers. Requires: non-null writers.
  InvertedIndexSerializer(Schema schema, std::unique_ptr<TerminatingWrite> terms_write,
                          std::unique_ptr<TerminatingWrite> postings_write,
                          std::unique_ptr<TerminatingWrite> positions_write);

  // Creates the segment's ".term", ".idx" and ".pos" files.
  static Result<std::unique_ptr<InvertedIndexSerializer>, MorvaneError> open(
      const Segment& segment);

  // Opens `field`'s sections and writes its u64 total_num_tokens. The field's
  // record option is its indexing option for text and JSON fields and Basic
  // otherwise. Requires: each field opened once. Failures: the writers'.
  Result<FieldSerializer, IoError> new_field(
      Field field, uint64_t total_num_tokens,
      std::optional<fieldnorm::FieldNormReader> fieldnorm_reader);

  // Writes the section tables and terminates the three files.
  IoResult close() &&;

 private:
  Schema schema_;
  CompositeWrite terms_write_;
  CompositeWrite postings_write_;
  CompositeWrite positions_write_;
};

}  // namespace morvane::postings
