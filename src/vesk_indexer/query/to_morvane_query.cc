// Translation of QueryDefinition into engine queries.
#include <utility>
#include <vector>

#include "morvane/query/all_query.h"
#include "morvane/query/boolean_query.h"
#include "morvane/query/boost_query.h"
#include "morvane/query/fuzzy_term_query.h"
#include "morvane/query/occur.h"
#include "morvane/query/phrase_query.h"
#include "morvane/query/range_query.h"
#include "morvane/query/regex_query.h"
#include "morvane/query/term_query.h"
#include "vesk_indexer/query/query_definition.h"
#include "vesk_indexer/query/query_text.h"
#include "vesk_indexer/rpc/json_decode.h"

namespace vesk {
namespace {

using morvane::Err;
using morvane::Result;
using morvane::query::Occur;
using morvane::query::Query;
using QueryBox = std::unique_ptr<Query>;
namespace qd = query_definition;

// Every client-facing validation failure in the translator is wrapped here as InvalidQuery.
AppError invalid_query(std::string text) { return app_error::InvalidQuery{std::move(text)}; }

// An unknown name becomes FieldNotFound carrying the requested name, ready to pass up through
// MORVANE_ASSIGN_OR_RETURN.
Result<morvane::Field, AppError> find_field(const morvane::Schema& schema,
                                            const std::string& name) {
  auto field = schema.get_field(name);
  if (!field) return Err(AppError(app_error::FieldNotFound{name}));
  return *field;
}

// A term query on the lower-cased word as a text term, with frequencies.
QueryBox word_query(morvane::Field field, std::string_view word) {
  // The word is lower-cased before the term is built, so "Fox" looks up the text term "fox".
  // WithFreqs differs from the Basic option that exact term queries use.
  return std::make_unique<morvane::query::TermQuery>(
      morvane::Term::from_field_text(field, lower_case_text(word)),
      morvane::IndexRecordOption::WithFreqs);
}

// The term of a "term" query: `value` read by the field's engine type.
Result<morvane::Term, AppError> term_for_field(const morvane::Schema& schema,
                                               morvane::Field field,
                                               const nlohmann::json& value) {
  // The field's engine type decides how the JSON value is read. A Str field takes the string as it
  // is, with no splitting or lower-casing. A U64 field takes 5 but refuses -1 and 5.5, because
  // json_as_u64 returns nullopt for both.
  switch (schema.get_field_entry(field).field_type().tag()) {
    case morvane::FieldTypeTag::Str:
      if (!value.is_string()) return Err(invalid_query("Expected string value"));
      return morvane::Term::from_field_text(field, value.get_ref<const std::string&>());
    case morvane::FieldTypeTag::U64:
      if (auto v = json_as_u64(value)) return morvane::Term::from_field_u64(field, *v);
      return Err(invalid_query("Expected unsigned integer value"));
    case morvane::FieldTypeTag::I64:
      if (auto v = json_as_i64(value)) return morvane::Term::from_field_i64(field, *v);
      return Err(invalid_query("Expected integer value"));
    case morvane::FieldTypeTag::F64:
      if (auto v = json_as_f64(value)) return morvane::Term::from_field_f64(field, *v);
      return Err(invalid_query("Expected floating point value"));
    case morvane::FieldTypeTag::Bool:
      if (value.is_boolean()) return morvane::Term::from_field_bool(field, value.get<bool>());
      return Err(invalid_query("Expected boolean value"));
    // Any type other than the five listed is refused, and the message names the field.
    default:
      return Err(invalid_query("Unsupported field type for term query: " +
                               schema.get_field_name(field)));
  }
}

// The term of one range bound, read by the field type's rule.
Result<morvane::Term, AppError> bound_term(morvane::FieldTypeTag tag, morvane::Field field,
                                           const nlohmann::json& bound) {
  // The caller has already limited the tag to U64, I64 or F64, so the default branch handles F64.
  // For example, the bound 3 on an F64 field becomes 3.0 through json_as_f64.
  switch (tag) {
    case morvane::FieldTypeTag::U64:
      if (auto v = json_as_u64(bound)) return morvane::Term::from_field_u64(field, *v);
      return Err(invalid_query("Expected unsigned integer value"));
    case morvane::FieldTypeTag::I64:
      if (auto v = json_as_i64(bound)) return morvane::Term::from_field_i64(field, *v);
      return Err(invalid_query("Expected integer value"));
    default:
      if (auto v = json_as_f64(bound)) return morvane::Term::from_field_f64(field, *v);
      return Err(invalid_query("Expected floating point value"));
  }
}

// The engine bound of a present (inclusive or exclusive) or absent bound.
morvane::Bound<morvane::Term> engine_bound(std::optional<morvane::Term> term, bool inclusive) {
  // An absent term leaves that side of the range open.
  if (!term) return morvane::Bound<morvane::Term>::unbounded();
  return inclusive ? morvane::Bound<morvane::Term>::included(std::move(*term))
                   : morvane::Bound<morvane::Term>::excluded(std::move(*term));
}

// A regular expression matching the terms that begin with `prefix`: every
// character with a meaning in patterns is escaped.
std::string prefix_pattern(std::string_view prefix) {
  // Each listed character is escaped with a backslash, so "a.b" becomes "a\.b.*": the dot matches
  // only a literal dot and ".*" matches any remainder. The reserve covers the trailing ".*" when
  // nothing needs escaping.
  static constexpr std::string_view SPECIAL = "#$&()*+-.?[\\]^{|}~";
  std::string pattern;
  pattern.reserve(prefix.size() + 2);
  for (char c : prefix) {
    if (SPECIAL.find(c) != std::string_view::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += ".*";
  return pattern;
}

// The regular-expression query of `pattern`; a refused pattern is the
// engine's error.
Result<QueryBox, AppError> regex_query(morvane::Field field, std::string_view pattern) {
  // A pattern the engine refuses comes back as its own error, converted directly into AppError.
  auto query = morvane::query::RegexQuery::from_pattern(pattern, field);
  if (!query) return Err(AppError(std::move(query).error()));
  return QueryBox(std::make_unique<morvane::query::RegexQuery>(std::move(query).value()));
}

// Declared ahead because the Boolean and Boost overloads of Translate recurse into it.
Result<QueryBox, AppError> translate(const QueryDefinition& definition,
                                     const morvane::Schema& schema);

// The visitor that std::visit applies to the definition's variant: one overload per kind of
// definition, each returning a boxed engine query or an error. It holds the schema by reference,
// so it must not outlive the schema.
struct Translate {
  const morvane::Schema& schema;

  Result<QueryBox, AppError> operator()(const qd::All&) const {
    return QueryBox(std::make_unique<morvane::query::AllQuery>());
  }

  // "Quick  Fox" splits into two words and becomes a Boolean of two Should term queries on "quick"
  // and "fox". An empty or all-white-space value matches every document. A single word skips the
  // Boolean wrapper.
  Result<QueryBox, AppError> operator()(const qd::Match& match) const {
    MORVANE_ASSIGN_OR_RETURN(morvane::Field field, find_field(schema, match.field));
    const std::vector<std::string_view> words = split_whitespace(match.value);
    QueryBox query;
    if (words.empty()) {
      query = std::make_unique<morvane::query::AllQuery>();
    } else if (words.size() == 1) {
      query = word_query(field, words[0]);
    } else {
      std::vector<morvane::query::BooleanQuery::Clause> clauses;
      clauses.reserve(words.size());
      for (std::string_view word : words) clauses.emplace_back(Occur::Should, word_query(field, word));
      query = std::make_unique<morvane::query::BooleanQuery>(std::move(clauses));
    }
    // The boost wraps whichever query was built, including the match-all query for an empty value.
    if (match.boost) {
      query = std::make_unique<morvane::query::BoostQuery>(std::move(query), *match.boost);
    }
    return query;
  }

  // Unlike match, the value is neither split nor lower-cased, and the term query uses the Basic
  // record option.
  Result<QueryBox, AppError> operator()(const qd::Term& term) const {
    MORVANE_ASSIGN_OR_RETURN(morvane::Field field, find_field(schema, term.field));
    MORVANE_ASSIGN_OR_RETURN(morvane::Term engine_term, term_for_field(schema, field, term.value));
    return QueryBox(std::make_unique<morvane::query::TermQuery>(std::move(engine_term),
                                                                morvane::IndexRecordOption::Basic));
  }

  Result<QueryBox, AppError> operator()(const qd::Phrase& phrase) const {
    MORVANE_ASSIGN_OR_RETURN(morvane::Field field, find_field(schema, phrase.field));
    const std::vector<std::string_view> words = split_whitespace(phrase.value);
    // An empty phrase is an error here, whereas an empty match becomes match-all.
    if (words.empty()) return Err(invalid_query("Phrase query requires at least one term"));
    // The engine's phrase query needs two terms; a phrase of one word is
    // that word's term query.
    if (words.size() == 1) return word_query(field, words[0]);
    // Consecutive words: slop 0 whatever the request's `slop` says.
    std::vector<morvane::Term> terms;
    terms.reserve(words.size());
    // Each word is lower-cased the same way word_query does it, so phrase terms agree with the
    // terms that match queries look up.
    for (std::string_view word : words) {
      terms.push_back(morvane::Term::from_field_text(field, lower_case_text(word)));
    }
    // from_terms can still refuse the terms; its error is returned as it is.
    MORVANE_ASSIGN_OR_RETURN(morvane::query::PhraseQuery query,
                             morvane::query::PhraseQuery::from_terms(std::move(terms)));
    return QueryBox(std::make_unique<morvane::query::PhraseQuery>(std::move(query)));
  }

  Result<QueryBox, AppError> operator()(const qd::Fuzzy& fuzzy) const {
    // The whole value is lower-cased as one term without splitting, so "Helo World" becomes the
    // single term "helo world".
    MORVANE_ASSIGN_OR_RETURN(morvane::Field field, find_field(schema, fuzzy.field));
    // Whole-term mode; `prefix` decides what a swap of adjacent characters
    // costs. The engine refuses distances above 2 when the search runs.
    return QueryBox(std::make_unique<morvane::query::FuzzyTermQuery>(
        morvane::Term::from_field_text(field, lower_case_text(fuzzy.value)), fuzzy.distance,
        /*transposition_cost_one=*/fuzzy.prefix, /*prefix=*/false));
  }

  // Only numeric fields take ranges; a Str or Bool field is refused before any bound is read.
  Result<QueryBox, AppError> operator()(const qd::Range& range) const {
    MORVANE_ASSIGN_OR_RETURN(morvane::Field field, find_field(schema, range.field));
    const morvane::FieldTypeTag tag = schema.get_field_entry(field).field_type().tag();
    if (tag != morvane::FieldTypeTag::U64 && tag != morvane::FieldTypeTag::I64 &&
        tag != morvane::FieldTypeTag::F64) {
      return Err(invalid_query("Range query not supported for field: " + range.field));
    }
    // An inclusive bound wins over an exclusive one; the lower bound is
    // checked first.
    const std::optional<nlohmann::json>& lower = range.gte ? range.gte : range.gt;
    const std::optional<nlohmann::json>& upper = range.lte ? range.lte : range.lt;
    std::optional<morvane::Term> lower_term, upper_term;
    if (lower) {
      MORVANE_ASSIGN_OR_RETURN(lower_term, bound_term(tag, field, *lower));
    }
    if (upper) {
      MORVANE_ASSIGN_OR_RETURN(upper_term, bound_term(tag, field, *upper));
    }
    // When neither side is given, nothing has been read yet and the request is refused.
    if (!lower && !upper) return Err(invalid_query("Range query requires at least one bound"));
    return QueryBox(std::make_unique<morvane::query::RangeQuery>(
        engine_bound(std::move(lower_term), range.gte.has_value()),
        engine_bound(std::move(upper_term), range.lte.has_value())));
  }

  // The value goes to the engine as a pattern exactly as written; only prefix queries escape their
  // input.
  Result<QueryBox, AppError> operator()(const qd::Regex& regex) const {
    MORVANE_ASSIGN_OR_RETURN(morvane::Field field, find_field(schema, regex.field));
    return regex_query(field, regex.value);
  }

  Result<QueryBox, AppError> operator()(const qd::Prefix& prefix) const {
    MORVANE_ASSIGN_OR_RETURN(morvane::Field field, find_field(schema, prefix.field));
    return regex_query(field, prefix_pattern(prefix.value));
  }

  // Clauses are added in the order must, should, must_not. The first sub-query that fails aborts
  // the whole translation with its error. When all three lists are empty, a BooleanQuery with no
  // clauses is still built.
  Result<QueryBox, AppError> operator()(const qd::Boolean& boolean) const {
    std::vector<morvane::query::BooleanQuery::Clause> clauses;
    clauses.reserve(boolean.must.size() + boolean.should.size() + boolean.must_not.size());
    const auto add = [&](const std::vector<QueryDefinition>& list, Occur occur) -> Result<void, AppError> {
      for (const QueryDefinition& clause : list) {
        MORVANE_ASSIGN_OR_RETURN(QueryBox query, translate(clause, schema));
        clauses.emplace_back(occur, std::move(query));
      }
      return {};
    };
    MORVANE_TRY(add(boolean.must, Occur::Must));
    MORVANE_TRY(add(boolean.should, Occur::Should));
    MORVANE_TRY(add(boolean.must_not, Occur::MustNot));
    return QueryBox(std::make_unique<morvane::query::BooleanQuery>(std::move(clauses)));
  }

  Result<QueryBox, AppError> operator()(const qd::Boost& boost) const {
    MORVANE_ASSIGN_OR_RETURN(QueryBox inner, translate(*boost.query, schema));
    return QueryBox(std::make_unique<morvane::query::BoostQuery>(std::move(inner), boost.boost));
  }
};

// std::visit calls the Translate overload that matches the alternative currently held in
// definition.v.
Result<QueryBox, AppError> translate(const QueryDefinition& definition,
                                     const morvane::Schema& schema) {
  return std::visit(Translate{schema}, definition.v);
}

}  // namespace

// The caller owns the returned query tree, whose fields are handles taken from `schema`.
Result<std::unique_ptr<Query>, AppError> to_morvane_query(const QueryDefinition& definition,
                                                          const morvane::Schema& schema) {
  return translate(definition, schema);
}

}  // namespace vesk
