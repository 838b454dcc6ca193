// InvertedIndexReader: the inverted index of one field in one segment: its
// term dictionary, its postings and positions sections, the option the
// field was indexed with and its number of tokens.
//
// Built once per (segment, field) by SegmentReader and shared through its
// cache; immutable, so it may be read from any thread. The sections are
// views into the segment's files, never copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "morvane/common/owned_bytes.h"
#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/postings/block_segment_postings.h"
#include "morvane/postings/segment_postings.h"
#include "morvane/schema/index_record_option.h"
#include "morvane/schema/term.h"
#include "morvane/termdict/term_dictionary.h"
#include "morvane/termdict/term_info.h"

namespace morvane {

class InvertedIndexReader {
 public:
  InvertedIndexReader(termdict::TermDictionary termdict, OwnedBytes postings, OwnedBytes positions,
                      IndexRecordOption record_option, uint64_t total_num_tokens)
      : termdict_(std::move(termdict)),
        postings_(std::move(postings)),
        positions_(std::move(positions)),
        record_option_(record_option),
        total_num_tokens_(total_num_tokens) {}

  // A reader without terms, postings, positions or tokens.
  static std::shared_ptr<const InvertedIndexReader> empty(IndexRecordOption record_option);

  const termdict::TermDictionary& terms() const { return termdict_; }
  IndexRecordOption record_option() const { return record_option_; }
  uint64_t total_num_tokens() const { return total_num_tokens_; }

  // The TermInfo of `term` (looked up by its value bytes), or nothing.
  // Failures: a damaged dictionary.
  Result<std::optional<termdict::TermInfo>, MorvaneError> get_term_info(const Term& term) const;

  // The term's postings with min(option, record_option()), positions
  // included when that option has them; nothing when the term is absent.
  // Failures: a damaged dictionary or postings.
  Result<std::optional<postings::SegmentPostings>, MorvaneError> read_postings(
      const Term& term, IndexRecordOption option) const;
  Result<postings::SegmentPostings, MorvaneError> read_postings_from_terminfo(
      const termdict::TermInfo& term_info, IndexRecordOption option) const;
  Result<postings::BlockSegmentPostings, MorvaneError> read_block_postings_from_terminfo(
      const termdict::TermInfo& term_info, IndexRecordOption option) const;

  // The bytes of a term's postings and of its positions as they lie in the
  // file, for copying them without decoding. Failures: a range beyond its
  // section (InvalidData).
  Result<std::span<const uint8_t>, IoError> raw_postings(const termdict::TermInfo& term_info) const;
  Result<std::span<const uint8_t>, IoError> raw_positions(
      const termdict::TermInfo& term_info) const;

  // The term's document frequency (0 when absent). Failures: a damaged
  // dictionary.
  Result<uint32_t, MorvaneError> doc_freq(const Term& term) const;

 private:
  termdict::TermDictionary termdict_;
  OwnedBytes postings_;   // after the section's u64 total_num_tokens header
  OwnedBytes positions_;
  IndexRecordOption record_option_;
  uint64_t total_num_tokens_;
};

}  // namespace morvane
