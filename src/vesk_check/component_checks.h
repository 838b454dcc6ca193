// Checks of the per-document components of one segment, each against the
// segment's max_doc from meta.json. Each takes the component's payload
// (footer stripped) and reports under `location` (the component's file).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "morvane/common/file_slice.h"
#include "morvane/directory/composite_file.h"
#include "morvane/index/segment_meta.h"
#include "morvane/schema/schema.h"
#include "vesk_check/problem.h"

namespace vesk_check {

// Field norms: every field recording norms has a section of one byte per
// document; no section belongs to a field without norms.
void check_fieldnorms(const morvane::CompositeFile& norms, const morvane::Schema& schema,
                      uint32_t max_doc, const Location& location, ProblemList& problems);

// Cross-check of one field's norms with its postings: `token_counts` holds
// the summed term frequencies of each document. With frequencies recorded
// they are the document's token count, whose norm id the file must hold;
// without, each term counts 1, so the count may not exceed the norm.
void check_norms_against_postings(const morvane::CompositeFile& norms, morvane::Field field,
                                  bool with_freqs, std::span<const uint32_t> token_counts,
                                  const Location& location, ProblemList& problems);

// Document store: the block checkpoints chain from document 0 to the end
// of the data, every block decompresses, every document below max_doc is
// there and decodes as a document.
void check_store(const morvane::FileSlice& payload, uint32_t max_doc, const Location& location,
                 ProblemList& problems);

// Fast fields: the columnar has max_doc rows, every column opens, every
// row's value range lies inside the value list, every value is readable and
// inside the column's bounds, and term ordinals of text and bytes columns
// are inside their dictionaries.
void check_fast_fields(const morvane::FileSlice& payload, uint32_t max_doc,
                       const Location& location, ProblemList& problems);

// Delete bit set: opens over max_doc documents and deletes exactly the
// number of documents meta.json records.
void check_deletes(const morvane::FileSlice& payload, const morvane::SegmentMeta& meta,
                   const Location& location, ProblemList& problems);

}  // namespace vesk_check
