/*
 * Builds phrase queries after checking their terms, then turns them into weights for a searcher.
 * create requires at least two terms, all on one field; from_terms gives consecutive offsets and
 * then applies the same checks through create. phrase_weight checks that the schema indexes
 * positions for the field and, only when scoring is enabled, builds one BM25 weight over every
 * term. weight returns that same phrase weight as a plain Weight, and debug_string prints the
 * field, the (offset, term) pairs and the slop.
 */
#include "morvane/query/phrase_query.h"

#include "morvane/common/debug_text.h"
#include "morvane/schema/index_record_option.h"

namespace morvane::query {

Result<PhraseQuery, MorvaneError> PhraseQuery::create(
    std::vector<std::pair<uint32_t, Term>> phrase_terms, uint32_t slop) {
  // Fewer than two terms, the empty vector included, stop here, so phrase_terms[0] below always
  // exists.
  if (phrase_terms.size() < 2) {
    return Err(MorvaneError(MorvaneError::InvalidArgument{
        "A phrase query is required to have strictly more than one term."}));
  }
  // The first term's field is the reference; any later term on another field fails, whatever its
  // offset.
  const Field field = phrase_terms[0].second.field();
  for (const auto& [offset, term] : phrase_terms) {
    if (term.field() != field) {
      return Err(MorvaneError(MorvaneError::InvalidArgument{
          "All terms from a phrase query must belong to the same field"}));
    }
  }
  return PhraseQuery(field, std::move(phrase_terms), slop);
}

Result<PhraseQuery, MorvaneError> PhraseQuery::from_terms(std::vector<Term> terms, uint32_t slop) {
  std::vector<std::pair<uint32_t, Term>> phrase_terms;
  phrase_terms.reserve(terms.size());
  // The offset is the index in the input: {x, y, z} becomes (0, x), (1, y), (2, z), with no gaps.
  for (size_t i = 0; i < terms.size(); ++i) {
    phrase_terms.emplace_back(static_cast<uint32_t>(i), std::move(terms[i]));
  }
  return create(std::move(phrase_terms), slop);
}

Result<std::unique_ptr<PhraseWeight>, MorvaneError> PhraseQuery::phrase_weight(
    const EnableScoring& mode) const {
  const Schema& schema = mode.schema();
  if (!schema.has_field(field_)) {
    return Err(MorvaneError(MorvaneError::FieldNotFound{std::to_string(field_.field_id())}));
  }
  const FieldEntry& entry = schema.get_field_entry(field_);
  const std::optional<IndexRecordOption> option = entry.index_record_option();
  // A field indexed without any record option and a field indexed without positions give the same
  // SchemaError. This check runs before the scoring test, so a weight with scoring disabled fails
  // in the same way.
  if (!option || !has_positions(*option)) {
    return Err(MorvaneError(MorvaneError::SchemaError{"Applied phrase query on field " +
                                                      debug_quote(entry.name()) +
                                                      ", which does not have positions indexed"}));
  }
  // Stays empty when scoring is disabled, so the statistics provider is only read when scoring is
  // enabled.
  std::optional<scoring::Bm25Weight> similarity;
  if (mode.is_scoring_enabled()) {
    std::vector<Term> terms;
    terms.reserve(phrase_terms_.size());
    // The offsets are dropped here: the BM25 weight is built from the terms alone, with every term
    // in it.
    for (const auto& [offset, term] : phrase_terms_) terms.push_back(term);
    MORVANE_ASSIGN_OR_RETURN(similarity,
                             scoring::Bm25Weight::for_terms(*mode.statistics_provider(), terms));
  }
  // The weight gets its own copy of the pairs, so the query stays as it was and can build more
  // weights.
  return std::make_unique<PhraseWeight>(phrase_terms_, std::move(similarity), slop_);
}

Result<std::unique_ptr<Weight>, MorvaneError> PhraseQuery::weight(const EnableScoring& mode) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<PhraseWeight> weight, phrase_weight(mode));
  return std::unique_ptr<Weight>(std::move(weight));
}

std::string PhraseQuery::debug_string() const {
  std::string text = "PhraseQuery { field: Field(";
  text += std::to_string(field_.field_id());
  text += "), phrase_terms: [";
  for (size_t i = 0; i < phrase_terms_.size(); ++i) {
    if (i > 0) text += ", ";
    text += '(';
    text += std::to_string(phrase_terms_[i].first);
    text += ", ";
    text += phrase_terms_[i].second.debug_string();
    text += ')';
  }
  text += "], slop: ";
  text += std::to_string(slop_);
  text += " }";
  return text;
}

}  // namespace morvane::query
