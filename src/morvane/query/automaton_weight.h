// AutomatonWeight: the documents holding any term of a field accepted by a
// byte automaton (a regular expression, a Levenshtein automaton), each with
// the boost as score.
//
// Per segment the term dictionary is streamed through the automaton (whole
// subtrees the automaton rejects are never visited), the postings of every
// accepted term are read documents-only, block by block, into a bitset of
// max_doc bits, and the bitset is iterated. Deleted documents are set like
// the others; the collectors filter them.
//
// With a JSON path prefix (the key bytes of path, end-of-path byte and type
// code), only the keys under that prefix are streamed and the automaton
// reads the bytes after it.
//
// Immutable; shared by the segment tasks of one search.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "morvane/common/bit_set.h"
#include "morvane/fst/automaton.h"
#include "morvane/query/bit_set_doc_set.h"
#include "morvane/query/const_scorer.h"
#include "morvane/query/weight.h"
#include "morvane/reader/inverted_index_reader.h"
#include "morvane/schema/field.h"
#include "morvane/termdict/term_streamer.h"

namespace morvane::query {

// Sets the bit of every document in the postings of `info`. Failures:
// damaged postings, a document id at or beyond the bitset's bound.
Result<void, MorvaneError> insert_term_docs(const InvertedIndexReader& inverted,
                                            const termdict::TermInfo& info, BitSet& docs);

// The smallest byte string above every string starting with `prefix`: the
// prefix cut after its last byte that is not 0xFF, that byte plus one.
// Nothing when every byte is 0xFF or the prefix is empty.
std::optional<std::vector<uint8_t>> prefix_end(std::span<const uint8_t> prefix);

// The pruning loop of a scorer whose score is one constant: once the
// threshold reaches that score no later document can beat it (ties go to the
// smaller document), so the loop stops there instead of walking the rest.
Result<void, MorvaneError> for_each_pruning_const_score(float threshold, Scorer& scorer,
                                                        FunctionRef<float(DocId, float)> callback);

// Drains `stream` into `docs` (see insert_term_docs). Failures: a damaged
// dictionary or postings.
template <fst::Automaton A>
Result<void, MorvaneError> insert_stream_docs(termdict::TermStreamer<A>& stream,
                                              const InvertedIndexReader& inverted, BitSet& docs) {
  while (stream.advance()) {
    MORVANE_TRY(insert_term_docs(inverted, stream.value(), docs));
  }
  if (stream.error()) return Err(MorvaneError(*stream.error()));
  return Ok();
}

// An automaton that first reads a fixed byte string exactly, then hands the
// rest of the key to `inner`.
template <fst::Automaton A>
class PrefixedAutomaton {
 public:
  struct State {
    // Bytes of the prefix read so far; DEAD after a mismatch.
    uint32_t matched;
    typename A::State inner;
  };
  static constexpr uint32_t DEAD = UINT32_MAX;

  PrefixedAutomaton(std::shared_ptr<const std::vector<uint8_t>> prefix, A inner)
      : prefix_(std::move(prefix)), inner_(std::move(inner)) {}

  State start() const { return State{0, inner_.start()}; }
  bool is_match(const State& s) const {
    return s.matched == prefix_->size() && inner_.is_match(s.inner);
  }
  bool may_match(const State& s) const {
    if (s.matched == DEAD) return false;
    return s.matched < prefix_->size() || inner_.may_match(s.inner);
  }
  State accept(const State& s, uint8_t b) const {
    if (s.matched == DEAD) return s;
    if (s.matched < prefix_->size()) {
      return State{(*prefix_)[s.matched] == b ? s.matched + 1 : DEAD, s.inner};
    }
    return State{s.matched, inner_.accept(s.inner, b)};
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> prefix_;
  A inner_;
};

template <fst::Automaton A>
class AutomatonWeight final : public Weight {
 public:
  AutomatonWeight(Field field, A automaton) : field_(field), automaton_(std::move(automaton)) {}
  // Keys are matched after `json_path_bytes` (path, end-of-path byte, type).
  AutomatonWeight(Field field, A automaton, std::vector<uint8_t> json_path_bytes)
      : field_(field),
        automaton_(std::move(automaton)),
        json_path_(std::make_shared<const std::vector<uint8_t>>(std::move(json_path_bytes))) {}

  // The matching documents of the segment (deleted ones included).
  // Failures: the field's inverted index cannot be opened; damage.
  Result<BitSet, MorvaneError> matching_docs(const SegmentReader& reader) const {
    BitSet docs = BitSet::with_max_value(reader.max_doc());
    MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted,
                             reader.inverted_index(field_));
    if (!json_path_) {
      auto stream = inverted->terms().search(automaton_).into_stream();
      MORVANE_TRY(insert_stream_docs(stream, *inverted, docs));
      return docs;
    }
    auto builder = inverted->terms().search(PrefixedAutomaton<A>(json_path_, automaton_));
    builder.ge(std::span<const uint8_t>(*json_path_));
    if (std::optional<std::vector<uint8_t>> end = prefix_end(*json_path_)) {
      builder.lt(std::span<const uint8_t>(*end));
    }
    auto stream = builder.into_stream();
    MORVANE_TRY(insert_stream_docs(stream, *inverted, docs));
    return docs;
  }

  Result<BoxedScorer, MorvaneError> scorer(const SegmentReader& reader,
                                           float boost) const override {
    MORVANE_ASSIGN_OR_RETURN(BitSet docs, matching_docs(reader));
    return BoxedScorer(
        std::make_unique<ConstScorer>(std::make_unique<BitSetDocSet>(std::move(docs)), boost));
  }

  Result<void, MorvaneError> for_each_pruning(
      float threshold, const SegmentReader& reader,
      FunctionRef<float(DocId, float)> callback) const override {
    MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
    return for_each_pruning_const_score(threshold, *scorer, callback);
  }

  // "AutomatonScorer" with value 1.0; InvalidArgument "Document does not
  // exist" when the document does not match.
  Result<scoring::Explanation, MorvaneError> explain(const SegmentReader& reader,
                                                     DocId doc) const override {
    MORVANE_ASSIGN_OR_RETURN(BoxedScorer scorer, this->scorer(reader, 1.0f));
    if (scorer->doc() <= doc && scorer->seek(doc) == doc) {
      return scoring::Explanation("AutomatonScorer", 1.0f);
    }
    return Err(MorvaneError(MorvaneError::InvalidArgument{"Document does not exist"}));
  }

  Field field() const { return field_; }
  const A& automaton() const { return automaton_; }

 private:
  Field field_;
  A automaton_;
  std::shared_ptr<const std::vector<uint8_t>> json_path_;
};

}  // namespace morvane::query
