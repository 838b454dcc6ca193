// Checks of one field's inverted index in one segment: the term dictionary
// (keys strictly increasing, every term info inside the field's postings and
// positions sections, the ranges of consecutive terms following each other),
// every posting list (doc ids strictly increasing and below max_doc, term
// frequencies of at least 1, as many documents as the term info says) and
// every term's positions (as many as the term frequencies, increasing
// inside a document).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "morvane/common/file_slice.h"
#include "morvane/schema/index_record_option.h"
#include "vesk_check/problem.h"

namespace vesk_check {

struct FieldSections {
  std::optional<morvane::FileSlice> terms;      // the field's section of ".term"
  std::optional<morvane::FileSlice> postings;   // of ".idx"
  std::optional<morvane::FileSlice> positions;  // of ".pos"
};

// `locations` name the three files (with the field set); the problems of a
// section go to its file.
struct FieldLocations {
  Location terms;
  Location postings;
  Location positions;
};

// In a JSON field only text values record positions: a term of another
// value type has an empty positions range there (`json_field`).
// When `token_counts` is not empty (max_doc entries, zeroed), the term
// frequencies of each document are added to its entry, for the cross-check
// against the field norms.
void check_inverted_field(const FieldSections& sections, const FieldLocations& locations,
                          morvane::IndexRecordOption record_option, bool json_field,
                          uint32_t max_doc, std::span<uint32_t> token_counts,
                          ProblemList& problems);

}  // namespace vesk_check
