/*
 * Compiles a pattern into a query whose weight runs the compiled regex as an automaton over the
 * query's field. A compile failure becomes InvalidArgument carrying the regex library's message.
 */
#include "morvane/query/regex_query.h"

#include "morvane/common/debug_text.h"
#include "morvane/query/automaton_weight.h"

namespace morvane::query {

Result<RegexQuery, MorvaneError> RegexQuery::from_pattern(std::string_view pattern, Field field) {
  Result<regex::Regex, regex::RegexError> compiled = regex::Regex::create(pattern);
  if (!compiled) {
    return Err(MorvaneError(MorvaneError::InvalidArgument{compiled.error().message()}));
  }
  return RegexQuery(std::move(compiled).value(), field);
}

Result<std::unique_ptr<Weight>, MorvaneError> RegexQuery::weight(const EnableScoring& mode) const {
  (void)mode;
  // The scoring mode is not consulted.
  return std::unique_ptr<Weight>(std::make_unique<AutomatonWeight<regex::Regex>>(field_, regex_));
}

std::string RegexQuery::debug_string() const {
  return "RegexQuery(field=" + std::to_string(field_.field_id()) +
         ", regex=" + debug_quote(regex_.pattern()) + ")";
}

}  // namespace morvane::query
