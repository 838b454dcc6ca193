/*
 * Checks one field's inverted index in one segment. check_inverted_field first requires the terms,
 * postings and positions sections to be present together and readable, and strips the leading
 * token count from the postings. It then streams the term dictionary in key order, checking key
 * order, ordinals, and that each term's postings and positions ranges start exactly where the
 * previous term's ended. For each term that passes, TermChecker walks its posting blocks, checking
 * doc ids, frequencies and position deltas, and adds frequencies into token_counts for the later
 * norms cross-check. Every problem goes into the caller's ProblemList, and a bad range or too many
 * problems ends the field early.
 */
#include "vesk_check/postings_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

#include "morvane/common/little_endian.h"
#include "morvane/postings/block_segment_postings.h"
#include "morvane/postings/position_reader.h"
#include "morvane/schema/type.h"
#include "morvane/termdict/term_dictionary.h"
#include "vesk_check/describe.h"

namespace vesk_check {

using morvane::ByteRange;
using morvane::OwnedBytes;
using morvane::postings::BlockSegmentPostings;
using morvane::postings::PositionReader;

namespace {

// Length of the u64 token count at the start of a field's postings section.
constexpr size_t TOTAL_NUM_TOKENS_LEN = 8;
// A damaged field stops being checked after this many problems, so that one
// flipped byte does not print a line per term.
constexpr size_t MAX_PROBLEMS_PER_FIELD = 20;

// Whether a JSON field's term holds a text value: its key is the path, a
// 0 byte, then the value's type code.
bool is_json_text_term(std::span<const uint8_t> key) {
  // The type code is the byte right after the first 0 byte. A key with no 0 byte, or one that ends
  // at that 0 byte, counts as not text.
  const auto end = std::find(key.begin(), key.end(), uint8_t{0});
  return end != key.end() && end + 1 != key.end() &&
         end[1] == static_cast<uint8_t>(morvane::Type::Str);
}

// Prints each byte as two lowercase hex digits, so {0x0a, 0xff} gives "0aff", because damaged keys
// need not be printable.
std::string hex_key(std::span<const uint8_t> key) {
  std::string text;
  for (uint8_t byte : key) text += fmt::format("{:02x}", byte);
  return text;
}

// Checks one term's postings and positions; the term is named by its
// ordinal. Returns false when the term was found damaged.
class TermChecker {
 public:
  // Only references to the postings, locations, problems and token_counts are kept, so these must
  // outlive the checker. A null positions means the field records no positions, and no positions
  // are read.
  TermChecker(const OwnedBytes& postings, const OwnedBytes* positions,
              morvane::IndexRecordOption record_option, uint32_t max_doc,
              std::span<uint32_t> token_counts, const FieldLocations& locations,
              ProblemList& problems)
      : postings_(postings),
        positions_(positions),
        record_option_(record_option),
        max_doc_(max_doc),
        token_counts_(token_counts),
        locations_(locations),
        problems_(problems) {}

  // with_positions is false for a JSON term whose value is not text. Such a term may still have a
  // positions slice, but that slice must report zero positions.
  void check(uint64_t ord, const morvane::termdict::TermInfo& info, bool with_positions) {
    // Opens only this term's byte range of the field's postings, expecting info.doc_freq
    // documents.
    auto block_postings = BlockSegmentPostings::open(
        info.doc_freq, postings_.slice(info.postings_range), record_option_, record_option_);
    if (!block_postings) {
      report(locations_.postings, ord,
             "postings cannot be opened: " + describe(std::move(block_postings).error()));
      return;
    }
    std::optional<PositionReader> position_reader;
    // The positions slice is opened even when this term should record none, so that stray
    // positions on a non-text JSON term are caught.
    if (positions_ != nullptr) {
      auto opened = PositionReader::open(positions_->slice(info.positions_range));
      if (!opened) {
        report(locations_.positions, ord,
               "positions cannot be opened: " + describe(std::move(opened).error()));
        return;
      }
      if (with_positions) {
        position_reader.emplace(std::move(opened).value());
      } else if (opened->max_num_positions() != 0) {
        report(locations_.positions, ord, "positions stored for a value that records none");
        return;
      }
    }
    const bool with_freqs = morvane::has_freq(record_option_);
    uint64_t count = 0;
    uint64_t position_offset = 0;
    // Starting at -1 in an int64 lets doc 0 pass the strictly-increasing test, and int64 holds
    // every u32 doc id.
    int64_t previous = -1;
    BlockSegmentPostings& postings = *block_postings;
    // A block length of 0 ends the walk. The code after the loop uses postings.error() to tell a
    // clean end from damage.
    while (postings.block_len() > 0) {
      const size_t len = postings.block_len();
      for (size_t i = 0; i < len; ++i) {
        const uint32_t doc = postings.doc(i);
        // Uses <= so that a repeated doc id is reported as well as a smaller one.
        if (static_cast<int64_t>(doc) <= previous) {
          report(locations_.postings, ord,
                 fmt::format("doc ids not strictly increasing: {} after {}", doc, previous));
          return;
        }
        // This bound also keeps the token_counts_ index below in range, since a non-empty
        // token_counts_ has max_doc entries.
        if (doc >= max_doc_) {
          report(locations_.postings, ord,
                 fmt::format("doc id {} is not below max_doc {}", doc, max_doc_));
          return;
        }
        previous = doc;
        if (with_freqs && postings.freq(i) == 0) {
          report(locations_.postings, ord, fmt::format("term frequency 0 for doc {}", doc));
          return;
        }
      }
      // Runs only after every doc of the block passed the checks above, so each doc indexes inside
      // token_counts_.
      if (!token_counts_.empty()) {
        for (size_t i = 0; i < len; ++i) token_counts_[postings.doc(i)] += postings.freq(i);
      }
      if (position_reader) {
        // The block's frequencies add up to the number of position deltas to read. For example,
        // frequencies 2 and 3 need 5 deltas.
        uint64_t block_positions = 0;
        for (size_t i = 0; i < len; ++i) block_positions += postings.freq(i);
        deltas_.resize(block_positions);
        // position_offset counts the deltas consumed by earlier blocks, so each block reads just
        // past the previous one.
        if (auto read = position_reader->read(position_offset, deltas_); !read) {
          report(locations_.positions, ord,
                 fmt::format("positions of the documents from {} cannot be read: {}",
                             postings.doc(0), describe(std::move(read).error())));
          return;
        }
        size_t at = 0;
        for (size_t i = 0; i < len; ++i) {
          uint64_t position = 0;
          // Positions are delta coded. Only the first delta of a doc may be 0, for position 0.
          // Deltas 0,3,1 give positions 0,3,4.
          for (uint32_t k = 0; k < postings.freq(i); ++k, ++at) {
            const uint32_t delta = deltas_[at];
            if (k > 0 && delta == 0) {
              report(locations_.positions, ord,
                     fmt::format("positions of doc {} not increasing", postings.doc(i)));
              return;
            }
            position += delta;
          }
          // position is summed in 64 bits so the last, largest position can be compared with
          // UINT32_MAX without wrapping.
          if (position > UINT32_MAX) {
            report(locations_.positions, ord,
                   fmt::format("positions of doc {} pass 32 bits", postings.doc(i)));
            return;
          }
        }
        position_offset += block_positions;
      }
      count += len;
      postings.advance();
    }
    if (auto error = postings.error()) {
      report(locations_.postings, ord, "postings damaged: " + describe(*error));
      return;
    }
    if (count != info.doc_freq) {
      report(locations_.postings, ord,
             fmt::format("term info says {} documents but the postings hold {}", info.doc_freq,
                         count));
      return;
    }
    // Tries to read one more value past the counted total. If that read succeeds, the slice holds
    // more positions than the frequencies account for.
    if (position_reader) {
      uint32_t extra = 0;
      if (position_reader->read(position_offset, std::span<uint32_t>(&extra, 1))) {
        report(locations_.positions, ord,
               fmt::format("more positions stored than the {} term frequencies count",
                           position_offset));
      }
    }
  }

 private:
  // Prefixes the text with "term #<ord>: " so every problem names the term by its ordinal.
  void report(const Location& location, uint64_t ord, const std::string& text) {
    add_problem(problems_, location, fmt::format("term #{}: {}", ord, text));
  }

  const OwnedBytes& postings_;
  const OwnedBytes* positions_;
  morvane::IndexRecordOption record_option_;
  uint32_t max_doc_;
  std::span<uint32_t> token_counts_;
  const FieldLocations& locations_;
  ProblemList& problems_;
  // Buffer reused across blocks and terms, resized to each block's position count.
  std::vector<uint32_t> deltas_;
};

}  // namespace

void check_inverted_field(const FieldSections& sections, const FieldLocations& locations,
                          morvane::IndexRecordOption record_option, bool json_field,
                          uint32_t max_doc, std::span<uint32_t> token_counts,
                          ProblemList& problems) {
  // Only problems added for this field count toward MAX_PROBLEMS_PER_FIELD.
  const size_t problems_before = problems.size();
  // A field with neither postings nor terms is accepted as empty. Only a term dictionary with no
  // postings is reported.
  if (!sections.postings) {
    if (sections.terms)
      add_problem(problems, locations.postings, "term dictionary without postings");
    return;
  }
  if (!sections.terms) {
    add_problem(problems, locations.terms, "postings without a term dictionary");
    return;
  }
  // The positions section is required even for a field that records no positions, because every
  // term's positions range is still checked against it.
  if (!sections.positions) {
    add_problem(problems, locations.positions, "postings without a positions section");
    return;
  }
  auto postings_bytes = sections.postings->read_bytes();
  if (!postings_bytes) {
    add_problem(problems, locations.postings,
                "cannot read: " + describe(std::move(postings_bytes).error()));
    return;
  }
  // The first 8 bytes hold the u64 token count, which is not checked further. Term postings ranges
  // are offsets into the bytes after it.
  if (postings_bytes->len() < TOTAL_NUM_TOKENS_LEN) {
    add_problem(problems, locations.postings, "postings section shorter than its token count");
    return;
  }
  const OwnedBytes postings = postings_bytes->slice({TOTAL_NUM_TOKENS_LEN, postings_bytes->len()});
  auto positions_bytes = sections.positions->read_bytes();
  if (!positions_bytes) {
    add_problem(problems, locations.positions,
                "cannot read: " + describe(std::move(positions_bytes).error()));
    return;
  }
  const bool with_positions = morvane::has_positions(record_option);

  auto termdict = morvane::termdict::TermDictionary::open(*sections.terms);
  if (!termdict) {
    add_problem(problems, locations.terms,
                "term dictionary cannot be opened: " + describe(std::move(termdict).error()));
    return;
  }

  // Positions are handed over only when the record option has positions. Otherwise TermChecker
  // reads none, and the range check below requires every positions range to be empty.
  TermChecker term_checker(postings, with_positions ? &*positions_bytes : nullptr, record_option,
                           max_doc, token_counts, locations, problems);
  std::vector<uint8_t> previous_key;
  uint64_t num_terms = 0;
  size_t postings_end = 0;
  size_t positions_end = 0;
  auto stream = termdict->stream();
  while (stream.advance()) {
    // The cap is tested before each term, and one term can add two problems, so a field may end
    // with slightly more than 20.
    if (problems.size() - problems_before >= MAX_PROBLEMS_PER_FIELD) {
      add_problem(problems, locations.terms, "too many problems: the rest of the field is skipped");
      return;
    }
    const uint64_t ord = num_terms++;
    const std::span<const uint8_t> key = stream.key();
    // The strict comparison rejects equal keys: "ab" then "ab" is reported, while "ab" then "abc"
    // passes. The order problem is recorded and the term is still checked.
    if (ord > 0 && !std::lexicographical_compare(previous_key.begin(), previous_key.end(),
                                                 key.begin(), key.end())) {
      add_problem(problems, locations.terms,
                  fmt::format("term #{} key {} does not follow key {}", ord, hex_key(key),
                              hex_key(previous_key)));
    }
    previous_key.assign(key.begin(), key.end());
    // On a wrong ordinal the term's postings are skipped, but the ranges of later terms are still
    // compared with the last accepted end.
    if (stream.term_ord() != ord) {
      add_problem(problems, locations.terms,
                  fmt::format("term #{} has ordinal {}", ord, stream.term_ord()));
      continue;
    }
    const morvane::termdict::TermInfo& info = stream.value();
    const ByteRange p = info.postings_range;
    const ByteRange q = info.positions_range;
    // Ranges must tile the postings with no gap or overlap: if the previous term ended at 120,
    // this one must start at 120. After a break no later range can be placed, so the field stops.
    if (p.start > p.end || p.end > postings.len() || p.start != postings_end) {
      add_problem(problems, locations.terms,
                  fmt::format("term #{} postings range {}..{} does not follow {} inside {} bytes",
                              ord, p.start, p.end, postings_end, postings.len()));
      return;
    }
    // For a field without positions every range must be empty. positions_end then stays 0, and the
    // trailing check below requires an empty positions section.
    if (q.start > q.end || q.end > positions_bytes->len() || q.start != positions_end ||
        (!with_positions && q.start != q.end)) {
      add_problem(problems, locations.terms,
                  fmt::format("term #{} positions range {}..{} does not follow {} inside {} bytes",
                              ord, q.start, q.end, positions_end, positions_bytes->len()));
      return;
    }
    postings_end = p.end;
    positions_end = q.end;
    // For a non-JSON field every term is checked with positions. In a JSON field only text terms
    // are.
    term_checker.check(ord, info, !json_field || is_json_text_term(key));
  }
  if (stream.error()) {
    add_problem(problems, locations.terms, "term dictionary damaged: " + describe(*stream.error()));
    return;
  }
  // Reached only after the whole stream was read, so num_terms counts every streamed term.
  if (num_terms != termdict->num_terms()) {
    add_problem(problems, locations.terms,
                fmt::format("the term info store counts {} terms but the dictionary holds {}",
                            termdict->num_terms(), num_terms));
  }
  // Any bytes after the last accepted range belong to no term.
  if (postings_end != postings.len()) {
    add_problem(
        problems, locations.postings,
        fmt::format("{} bytes after the last term's postings", postings.len() - postings_end));
  }
  if (positions_end != positions_bytes->len()) {
    add_problem(problems, locations.positions,
                fmt::format("{} bytes after the last term's positions",
                            positions_bytes->len() - positions_end));
  }
}

}  // namespace vesk_check
