// RegexQuery: the documents holding a term of a field that matches a regular
// expression as a whole, each scored with the boost (constant score).
//
// The pattern is compiled once, when the query is made; the weight streams
// each segment's term dictionary through the compiled automaton.
// Immutable; shared freely between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "morvane/query/query.h"
#include "morvane/regex/regex.h"
#include "morvane/schema/field.h"

namespace morvane::query {

class RegexQuery final : public Query {
 public:
  // Compiles `pattern`. Failures: InvalidArgument with the parser's or
  // compiler's message (for example "regex parse error: ..." or "Compiled
  // regex exceeds size limit of 10485760 bytes").
  static Result<RegexQuery, MorvaneError> from_pattern(std::string_view pattern, Field field);

  RegexQuery(regex::Regex regex, Field field) : regex_(std::move(regex)), field_(field) {}

  Result<std::unique_ptr<Weight>, MorvaneError> weight(const EnableScoring& mode) const override;
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<RegexQuery>(*this); }
  // "RegexQuery(field=<id>, regex=\"<pattern>\")"
  std::string debug_string() const override;

  Field field() const { return field_; }
  const regex::Regex& regex() const { return regex_; }

 private:
  regex::Regex regex_;
  Field field_;
};

}  // namespace morvane::query
