// PostingsSerializer: encodes the postings of the terms of one field, one
// term at a time, into the field's section of the ".idx" file.
//
// Postings of a term with doc_freq n (f = n / 128 full blocks, r = n % 128):
//   if n >= 128: VInt length of the skip data, then the skip data
//                (skip_serializer.h), one entry per full block;
//   f blocks:    128 doc ids, strictly sorted (offset: the previous block's
//                last doc, none for the first), then, when the term records
//                frequencies, the 128 frequencies minus one, unsorted
//                (block_codec.h for both);
//   r docs:      VInt doc deltas (from the last doc of the last full block,
//                or 0), then, with frequencies, r VInt frequencies.
// Full blocks also carry block maxima in their skip entry: the (field-norm id,
// tf) pair with the best BM25 term-frequency factor in the block. That
// choice does not depend on the term's idf, so one weight per field serves
// every term.
//
// Owned by a FieldSerializer; single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "morvane/block_codec/block_codec.h"
#include "morvane/common/write.h"
#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/common/doc_id.h"
#include "morvane/postings/skip_serializer.h"
#include "morvane/schema/index_record_option.h"
#include "morvane/scoring/bm25_weight.h"

namespace morvane::postings {

class PostingsSerializer {
 public:
  // `average_fieldnorm` feeds the block maxima; `fieldnorm_reader` gives each
  // document's field-norm id (absent for fields without norms).
  PostingsSerializer(float average_fieldnorm, IndexRecordOption mode,
                     std::optional<fieldnorm::FieldNormReader> fieldnorm_reader);

  // Starts a term; frequencies are recorded when the field has them and
  // `record_term_freq` is set.
  void new_term(bool record_term_freq);

  // Appends one posting. Requires: docs increase within a term.
  void write_doc(DocId doc, uint32_t term_freq);

  // Writes the term's postings to `output`. Failures: the writer's.
  IoResult close_term(uint32_t doc_freq, Write& output);

  bool term_has_freq() const { return term_has_freq_; }

 private:
  void write_block();

  block_codec::BlockEncoder block_encoder_;
  SkipSerializer skip_write_;
  std::vector<uint8_t> postings_write_;
  std::vector<uint8_t> header_;

  std::array<uint32_t, block_codec::COMPRESSION_BLOCK_SIZE> docs_{};
  std::array<uint32_t, block_codec::COMPRESSION_BLOCK_SIZE> term_freqs_{};
  size_t block_len_ = 0;
  std::optional<DocId> last_doc_in_block_;

  IndexRecordOption mode_;
  bool term_has_freq_ = false;
  float average_fieldnorm_;
  std::optional<fieldnorm::FieldNormReader> fieldnorm_reader_;
  // The field's normalisation table for the block maxima (absent without
  // norms or documents); used for terms with frequencies.
  std::optional<scoring::Bm25Weight> block_max_weight_;
  bool weigh_blocks_ = false;
};

}  // namespace morvane::postings
