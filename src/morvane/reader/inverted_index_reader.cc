/*
 * Implements the per-field lookups. A term is resolved through the dictionary by its value bytes
 * to a TermInfo. That TermInfo's byte ranges then pick the postings and positions bytes, which go
 * to the decoders or are returned raw. empty builds a reader whose dictionary and sections hold
 * nothing, so every term lookup finds nothing.
 */
#include "morvane/reader/inverted_index_reader.h"

namespace morvane {

std::shared_ptr<const InvertedIndexReader> InvertedIndexReader::empty(
    IndexRecordOption record_option) {
  return std::make_shared<const InvertedIndexReader>(termdict::TermDictionary::empty(),
                                                     OwnedBytes(), OwnedBytes(), record_option, 0);
}

Result<std::optional<termdict::TermInfo>, MorvaneError> InvertedIndexReader::get_term_info(
    const Term& term) const {
  MORVANE_ASSIGN_OR_RETURN(std::optional<termdict::TermInfo> info,
                           termdict_.get(term.value().value_bytes()));
  return info;
}

Result<std::optional<postings::SegmentPostings>, MorvaneError> InvertedIndexReader::read_postings(
    const Term& term, IndexRecordOption option) const {
  MORVANE_ASSIGN_OR_RETURN(std::optional<termdict::TermInfo> info, get_term_info(term));
  // An absent term is not an error: it yields an empty optional, which doc_freq turns into zero.
  if (!info) return std::optional<postings::SegmentPostings>();
  MORVANE_ASSIGN_OR_RETURN(postings::SegmentPostings postings,
                           read_postings_from_terminfo(*info, option));
  return std::optional<postings::SegmentPostings>(std::move(postings));
}

Result<postings::SegmentPostings, MorvaneError> InvertedIndexReader::read_postings_from_terminfo(
    const termdict::TermInfo& term_info, IndexRecordOption option) const {
  MORVANE_ASSIGN_OR_RETURN(postings::SegmentPostings postings,
                           postings::SegmentPostings::open(term_info, postings_, positions_,
                                                           record_option_, option));
  return postings;
}

Result<postings::BlockSegmentPostings, MorvaneError>
InvertedIndexReader::read_block_postings_from_terminfo(const termdict::TermInfo& term_info,
                                                       IndexRecordOption option) const {
  const ByteRange range = term_info.postings_range;
  // Rejects an inverted range or one ending past the section before slicing. For example, 10..20
  // in a 15-byte section fails with InvalidData, while 15..15 gives an empty slice.
  if (range.start > range.end || range.end > postings_.len()) {
    return Err(MorvaneError(IoError::invalid_data("term range beyond its section")));
  }
  MORVANE_ASSIGN_OR_RETURN(postings::BlockSegmentPostings postings,
                           postings::BlockSegmentPostings::open(term_info.doc_freq,
                                                                postings_.slice(range),
                                                                record_option_, option));
  return postings;
}

namespace {

// Applies the same bounds rule as the block reader but reports IoError; the span points into the
// section's memory, so it is valid only while that memory lives.
Result<std::span<const uint8_t>, IoError> raw_range(const OwnedBytes& section, ByteRange range) {
  if (range.start > range.end || range.end > section.len()) {
    return Err(IoError::invalid_data("term range beyond its section"));
  }
  return section.as_slice().subspan(range.start, range.end - range.start);
}

}  // namespace

Result<std::span<const uint8_t>, IoError> InvertedIndexReader::raw_postings(
    const termdict::TermInfo& term_info) const {
  return raw_range(postings_, term_info.postings_range);
}

Result<std::span<const uint8_t>, IoError> InvertedIndexReader::raw_positions(
    const termdict::TermInfo& term_info) const {
  return raw_range(positions_, term_info.positions_range);
}

Result<uint32_t, MorvaneError> InvertedIndexReader::doc_freq(const Term& term) const {
  MORVANE_ASSIGN_OR_RETURN(std::optional<termdict::TermInfo> info, get_term_info(term));
  // Absent terms count 0, while a dictionary error still propagates through the macro above.
  return info ? info->doc_freq : 0u;
}

}  // namespace morvane
