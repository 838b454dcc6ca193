/*
 * Encodes one term's postings at a time: write_doc buffers documents and their term frequencies,
 * and each full block of 128 is bit-packed into postings_write_ with a matching entry in
 * skip_write_. close_term VInt-encodes the documents left over, then writes the skip length, the
 * skip data and the postings bytes to the output. A term must go through new_term, then write_doc
 * for each document in increasing order, then close_term. The BM25 weight for block maxima is
 * built once, in the constructor, and every term with frequencies reuses it.
 */
#include "morvane/postings/postings_serializer.h"

#include "morvane/common/check.h"
#include "morvane/common/vint.h"

namespace morvane::postings {

using block_codec::COMPRESSION_BLOCK_SIZE;

PostingsSerializer::PostingsSerializer(float average_fieldnorm, IndexRecordOption mode,
                                       std::optional<fieldnorm::FieldNormReader> fieldnorm_reader)
    : mode_(mode),
      average_fieldnorm_(average_fieldnorm),
      fieldnorm_reader_(std::move(fieldnorm_reader)) {
  // The idf only scales every score of a term alike: 1 stands in for it.
  if (fieldnorm_reader_ && fieldnorm_reader_->num_docs() > 0) {
    // The weight is built only when a field-norm reader exists and holds at least one document;
    // otherwise weigh_blocks_ stays false for every term.
    block_max_weight_ = scoring::Bm25Weight::create(scoring::Explanation("block maxima", 1.0f),
                                                    average_fieldnorm_);
  }
}

void PostingsSerializer::new_term(bool record_term_freq) {
  block_len_ = 0;
  last_doc_in_block_.reset();
  postings_write_.clear();
  skip_write_.clear();
  // Both the field's record option and the caller's flag must allow frequencies; with either off,
  // blocks carry no frequency bytes and skip entries are 5 bytes.
  term_has_freq_ = has_freq(mode_) && record_term_freq;
  weigh_blocks_ = term_has_freq_ && block_max_weight_.has_value();
}

void PostingsSerializer::write_doc(DocId doc, uint32_t term_freq) {
  docs_[block_len_] = doc;
  term_freqs_[block_len_] = term_freq;
  ++block_len_;
  if (block_len_ == COMPRESSION_BLOCK_SIZE) write_block();
}

void PostingsSerializer::write_block() {
  {
    // With last_doc_in_block_ empty, the first block is encoded without an offset; later blocks
    // delta from the previous block's last doc.
    auto [num_bits, bytes] =
        block_encoder_.compress_block_strictly_sorted(docs_, last_doc_in_block_);
    skip_write_.write_doc(docs_.back(), num_bits);
    postings_write_.insert(postings_write_.end(), bytes.begin(), bytes.end());
    last_doc_in_block_ = docs_.back();
  }
  if (term_has_freq_) {
    std::array<uint32_t, COMPRESSION_BLOCK_SIZE> minus_one;
    uint64_t tf_sum = 0;
    for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) {
      // Frequencies are stored minus one, matching the strict flag the skip entry always carries.
      minus_one[i] = term_freqs_[i] - 1;
      tf_sum += term_freqs_[i];
    }
    auto [num_bits, bytes] = block_encoder_.compress_block_unsorted(minus_one);
    skip_write_.write_term_freq(num_bits);
    postings_write_.insert(postings_write_.end(), bytes.begin(), bytes.end());
    // The frequency sum is written only with positions, giving the 12-byte entry; the reader adds
    // it to its position offset.
    if (has_positions(mode_)) skip_write_.write_total_term_freq(static_cast<uint32_t>(tf_sum));

    uint8_t best_fieldnorm_id = 0;
    uint32_t best_term_freq = 0;
    if (weigh_blocks_) {
      float best = -1.0f;
      for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) {
        const uint8_t id = fieldnorm_reader_->fieldnorm_id(docs_[i]);
        const float tf = static_cast<float>(term_freqs_[i]);
        // Example: tf 2 with factor 1 gives 0.667 and tf 3 with factor 3 gives 0.5, so the first
        // pair is kept; with >=, ties go to the later slot.
        const float value = tf / (tf + block_max_weight_->tf_factor(id));
        if (value >= best) {
          best = value;
          best_fieldnorm_id = id;
          best_term_freq = term_freqs_[i];
        }
      }
    }
    // Written even when blocks are not weighed (as id 0, tf 0), so every entry keeps its fixed
    // length.
    skip_write_.write_blockwand_max(best_fieldnorm_id, best_term_freq);
  }
  block_len_ = 0;
}

IoResult PostingsSerializer::close_term(uint32_t doc_freq, Write& output) {
  if (block_len_ > 0) {
    // Example: the last full block ended at doc 500 and the tail holds 510 and 520, so the deltas
    // are 10 and 10. Tail frequencies are written as-is, not minus one.
    DocId previous = last_doc_in_block_.value_or(0);
    for (size_t i = 0; i < block_len_; ++i) {
      write_vint_u32(docs_[i] - previous, postings_write_);
      previous = docs_[i];
    }
    if (term_has_freq_) {
      for (size_t i = 0; i < block_len_; ++i) write_vint_u32(term_freqs_[i], postings_write_);
    }
    block_len_ = 0;
  }
  // Skip data exists only when there is at least one full block; the reader decides this from the
  // same doc_freq.
  if (doc_freq >= COMPRESSION_BLOCK_SIZE) {
    header_.clear();
    VInt::serialize_into_vec(skip_write_.data().size(), header_);
    MORVANE_TRY(output.write_all(header_));
    MORVANE_TRY(output.write_all(skip_write_.data()));
  }
  MORVANE_TRY(output.write_all(postings_write_));
  // Clearing here lets the next term start from empty buffers.
  skip_write_.clear();
  postings_write_.clear();
  weigh_blocks_ = false;
  return Ok();
}

}  // namespace morvane::postings
