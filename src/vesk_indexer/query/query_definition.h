// QueryDefinition: the structured query tree clients send to search.query
// and search.count, its decoding from JSON, and its translation into an
// engine query (to_morvane_query).
//
// Plain values and stateless functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"
#include "morvane/query/query.h"
#include "morvane/schema/schema.h"
#include "vesk_indexer/error/app_error.h"

namespace vesk {

// The deepest query tree accepted: the root is level 1, and every "boolean"
// clause or "boost" inner query one level below its parent. Bounds the
// recursion of decoding, translation and the engine's weights and scorers.
inline constexpr size_t MAX_QUERY_DEPTH = 64;

struct QueryDefinition;

namespace query_definition {
struct All {};
struct Match {
  std::string field;
  std::string value;
  std::optional<float> boost;
};
struct Term {
  std::string field;
  nlohmann::json value;
};
struct Phrase {
  std::string field;
  std::string value;
  std::optional<uint32_t> slop;  // decoded, but matches always need slop 0
};
struct Fuzzy {
  std::string field;
  std::string value;
  uint8_t distance = 1;
  bool prefix = false;  // a swap of adjacent characters costs one edit
};
struct Range {
  std::string field;
  std::optional<nlohmann::json> gt, gte, lt, lte;  // null counts as absent
};
struct Regex {
  std::string field;
  std::string value;
};
struct Prefix {
  std::string field;
  std::string value;
};
struct Boolean {
  std::vector<QueryDefinition> must, should, must_not;
};
struct Boost {
  std::unique_ptr<QueryDefinition> query;  // never null
  float boost = 1.0f;
};
}  // namespace query_definition

struct QueryDefinition {
  using Variant =
      std::variant<query_definition::All, query_definition::Match, query_definition::Term,
                   query_definition::Phrase, query_definition::Fuzzy, query_definition::Range,
                   query_definition::Regex, query_definition::Prefix, query_definition::Boolean,
                   query_definition::Boost>;
  Variant v;
};

// Decodes a JSON object whose member `type` names the variant ("all",
// "match", "term", "phrase", "fuzzy", "range", "regex", "prefix",
// "boolean", "boost"); other members belong to the variant, unknown ones
// are ignored. Fails with the decoder's text ("missing field `type`",
// "unknown variant `x`, expected one of ...", "invalid type: ...", "query
// nested deeper than 64 levels", "range needs at least one of gt, gte, lt,
// lte"), which the dispatcher answers as invalid
// params. Never recurses deeper than MAX_QUERY_DEPTH.
morvane::Result<QueryDefinition, std::string> decode_query_definition(const nlohmann::json& value);

// The engine query of `definition` over `schema`. Failures: FieldNotFound
// for a field the schema lacks; InvalidQuery for a term value of the wrong
// kind or a field type that takes no term, a blank phrase, a range on a
// non-numeric field or with a bound of the wrong kind; IndexError for a
// regular expression the engine refuses. Problems the engine finds only when
// the search runs (a fuzzy distance above 2, a phrase on a field without
// positions) are the search's errors. The first failure in clause order wins.
morvane::Result<std::unique_ptr<morvane::query::Query>, AppError> to_morvane_query(
    const QueryDefinition& definition, const morvane::Schema& schema);

}  // namespace vesk
