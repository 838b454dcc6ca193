// Test helpers: write one field's postings through the real serializers into
// a RamDirectory and open them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/directory/composite_file.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/postings/inverted_index_serializer.h"
#include "morvane/postings/segment_postings.h"
#include "morvane/schema/schema.h"
#include "morvane/schema/text_options.h"
#include "morvane/termdict/term_dictionary.h"

namespace morvane::postings::testing {

// Input for one term, written in order by write_field.
struct TermPostings {
  std::string term;
  std::vector<DocId> docs;
  std::vector<uint32_t> term_freqs;               // one per doc
  std::vector<std::vector<uint32_t>> positions;   // absolute, per doc (may be empty)
  // Passed to new_term; false makes the term store no frequencies even when the field has them.
  bool record_term_freq = true;
};

// One field written and read back, with accessors keyed by term text.
struct WrittenField {
  IndexRecordOption option;
  OwnedBytes postings_section;  // whole section, with its u64 header
  OwnedBytes postings;          // after the header
  OwnedBytes positions;
  termdict::TermDictionary dictionary = termdict::TermDictionary::empty();

  // The dictionary lookup yields two nested levels, and both must hold a value for the term.
  termdict::TermInfo term_info(const std::string& term) const {
    auto info = dictionary.get(term);
    EXPECT_TRUE(info.has_value() && info->has_value()) << term;
    return **info;
  }
  Result<SegmentPostings, IoError> open(const std::string& term,
                                        IndexRecordOption requested) const {
    // Opens on the postings after the u64 header, since term ranges start there.
    return SegmentPostings::open(term_info(term), postings, positions, option, requested);
  }
  // The bytes of one term's postings range.
  std::vector<uint8_t> term_postings_bytes(const std::string& term) const {
    const termdict::TermInfo info = term_info(term);
    // Slices postings, not postings_section, because the term's range is measured from after the
    // header.
    auto span = postings.as_slice().subspan(info.postings_range.start, info.postings_range.len());
    return std::vector<uint8_t>(span.begin(), span.end());
  }
  std::vector<uint8_t> term_positions_bytes(const std::string& term) const {
    const termdict::TermInfo info = term_info(term);
    auto span =
        positions.as_slice().subspan(info.positions_range.start, info.positions_range.len());
    return std::vector<uint8_t>(span.begin(), span.end());
  }
};

// Each file is a composite; entry 0 is field 0, the only field written.
inline OwnedBytes read_section(const RamDirectory& directory, const std::string& path) {
  FileSlice slice = directory.open_read(path).value();
  CompositeFile composite = CompositeFile::open(slice).value();
  return composite.open_read(0)->read_bytes().value();
}

// Writes `terms` (sorted by term) as field 0, a text field indexed with
// `option`.
inline WrittenField write_field(IndexRecordOption option, const std::vector<TermPostings>& terms,
                                std::optional<fieldnorm::FieldNormReader> fieldnorms,
                                uint64_t total_num_tokens = 1000) {
  // A schema with one text field "body", indexed with the requested option.
  SchemaBuilder builder;
  TextOptions text;
  text.set_indexing_options(TextFieldIndexing().set_index_option(option));
  const Field field = builder.add_text_field("body", text).value();
  Schema schema = std::move(builder).build().value();

  RamDirectory directory;
  {
    // The scope ensures both serializers are closed before the files are read back.
    InvertedIndexSerializer serializer(schema, directory.open_write("s.term").value(),
                                       directory.open_write("s.idx").value(),
                                       directory.open_write("s.pos").value());
    FieldSerializer field_serializer =
        serializer.new_field(field, total_num_tokens, std::move(fieldnorms)).value();
    std::vector<uint32_t> deltas;
    for (const TermPostings& term : terms) {
      EXPECT_TRUE(field_serializer
                      .new_term(std::span<const uint8_t>(
                                    reinterpret_cast<const uint8_t*>(term.term.data()),
                                    term.term.size()),
                                term.record_term_freq)
                      .has_value());
      // Absolute positions become deltas from the previous one, starting at 0: [3, 7, 12] gives
      // [3, 4, 5]. A doc beyond positions gets no deltas, and one beyond term_freqs gets tf 0.
      for (size_t i = 0; i < term.docs.size(); ++i) {
        deltas.clear();
        if (i < term.positions.size()) {
          uint32_t previous = 0;
          for (uint32_t position : term.positions[i]) {
            deltas.push_back(position - previous);
            previous = position;
          }
        }
        const uint32_t tf = i < term.term_freqs.size() ? term.term_freqs[i] : 0;
        field_serializer.write_doc(term.docs[i], tf, deltas);
      }
      EXPECT_TRUE(field_serializer.close_term().has_value());
    }
    EXPECT_TRUE(std::move(field_serializer).close().has_value());
    EXPECT_TRUE(std::move(serializer).close().has_value());
  }
  WrittenField written;
  written.option = option;
  written.postings_section = read_section(directory, "s.idx");
  // Skips the section's 8-byte u64 header.
  written.postings = written.postings_section.slice({8, written.postings_section.len()});
  written.positions = read_section(directory, "s.pos");
  written.dictionary = termdict::TermDictionary::open(read_section(directory, "s.term")).value();
  return written;
}

}  // namespace morvane::postings::testing
