/*
 * Builds the weight of a single-term query: it checks that the term's field is in the schema and
 * indexed, then makes a TermWeight. With scoring enabled it takes BM25 statistics for the term
 * from the statistics provider and reads postings with the query's option. weight() only converts
 * term_weight()'s result to the generic Weight type.
 */
#include "morvane/query/term_query.h"

#include "morvane/common/debug_text.h"
#include "morvane/query/term_weight.h"

namespace morvane::query {

Result<std::unique_ptr<TermWeight>, MorvaneError> TermQuery::term_weight(
    const EnableScoring& mode) const {
  const Schema& schema = mode.schema();
  const Field field = term_.field();
  if (!schema.has_field(field)) {
    return Err(MorvaneError(MorvaneError::FieldNotFound{std::to_string(field.field_id())}));
  }
  const FieldEntry& entry = schema.get_field_entry(field);
  if (!entry.is_indexed()) {
    return Err(MorvaneError(
        MorvaneError::SchemaError{"Field " + debug_quote(entry.name()) + " is not indexed."}));
  }
  if (mode.is_scoring_enabled()) {
    // for_terms is given a sequence of terms, so the one term goes in a one-element array, and any
    // statistics error is returned as is.
    const Term terms[] = {term_};
    MORVANE_ASSIGN_OR_RETURN(scoring::Bm25Weight similarity,
                             scoring::Bm25Weight::for_terms(*mode.statistics_provider(), terms));
    return std::make_unique<TermWeight>(term_, option_, std::move(similarity), true);
  }
  // Without scoring, postings are read Basic whatever option_ holds, and the weight carries a
  // fixed "<no score>" explanation of 1.
  return std::make_unique<TermWeight>(
      term_, IndexRecordOption::Basic,
      scoring::Bm25Weight::create(scoring::Explanation("<no score>", 1.0f), 1.0f), false);
}

Result<std::unique_ptr<Weight>, MorvaneError> TermQuery::weight(const EnableScoring& mode) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TermWeight> weight, term_weight(mode));
  return std::unique_ptr<Weight>(std::move(weight));
}

}  // namespace morvane::query
