// Decoding of QueryDefinition from JSON.
#include "vesk_indexer/query/query_definition.h"

#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vesk_indexer/rpc/json_decode.h"

namespace vesk {
namespace {

using morvane::Err;
using morvane::Result;
using nlohmann::json;
namespace qd = query_definition;

// The tags decode_at accepts, in the order unknown_variant lists them. decode_variant's chain of
// checks must handle each one, because its final return turns any tag not matched earlier into a
// Prefix.
constexpr std::array<std::string_view, 10> QUERY_TAGS = {
    "all", "match", "term", "phrase", "fuzzy", "range", "regex", "prefix", "boolean", "boost"};

// Quotes each known tag in back-quotes and joins them with ", ". For example, "wildcard" gives
// "unknown variant `wildcard`, expected one of `all`, `match`, ..., `boost`".
std::string unknown_variant(std::string_view tag) {
  std::string expected;
  for (std::string_view name : QUERY_TAGS) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", name);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", tag, expected);
}

// Returns nullptr only when the member is missing. A JSON null comes back as a pointer, so each
// caller decides for itself whether null counts as absent.
const json* member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A missing member gives "missing field `name`". A present member that is not a string, null
// included, gives invalid_type's message. The text is returned unchanged.
Result<std::string, std::string> required_string(const json& object, const char* name) {
  const json* value = member(object, name);
  if (value == nullptr) return Err(fmt::format("missing field `{}`", name));
  if (!value->is_string()) return Err(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

// Accepts whatever json_as_f64 accepts and narrows the double to float; for example, 2 becomes
// 2.0f. Anything json_as_f64 refuses is reported as "expected f32".
Result<float, std::string> to_f32(const json& value) {
  auto number = json_as_f64(value);
  if (!number) return Err(invalid_type(value, "f32"));
  return static_cast<float>(*number);
}

// An unsigned integer member no larger than `max`, named `type_name` in
// messages; absent gives nullopt, and so does null when `null_is_absent`.
Result<std::optional<uint64_t>, std::string> optional_unsigned(const json& object,
                                                               const char* name, uint64_t max,
                                                               std::string_view type_name,
                                                               bool null_is_absent) {
  const json* value = member(object, name);
  // Phrase slop passes true, so "slop":null behaves like a missing slop. Fuzzy distance passes
  // false, so a null distance reaches decode_unsigned and fails with "invalid type: null, expected
  // u8".
  if (value == nullptr || (null_is_absent && value->is_null())) return std::optional<uint64_t>();
  MORVANE_ASSIGN_OR_RETURN(uint64_t number, decode_unsigned(*value, max, type_name));
  return std::optional<uint64_t>(number);
}

// Declared ahead so that decode_clauses and decode_variant can recurse into nested queries.
Result<QueryDefinition, std::string> decode_at(const json& value, size_t depth);

// A missing list gives an empty vector, not an error. Each clause is decoded one level deeper, and
// the first clause that fails ends decoding with its error.
Result<std::vector<QueryDefinition>, std::string> decode_clauses(const json& object,
                                                                 const char* name, size_t depth) {
  std::vector<QueryDefinition> clauses;
  const json* list = member(object, name);
  if (list == nullptr) return clauses;
  if (!list->is_array()) return Err(invalid_type(*list, "a sequence"));
  clauses.reserve(list->size());
  for (const json& clause : *list) {
    MORVANE_ASSIGN_OR_RETURN(QueryDefinition decoded, decode_at(clause, depth + 1));
    clauses.push_back(std::move(decoded));
  }
  return clauses;
}

// Checks tags in a fixed order. "all", "boolean" and "boost" come before the `field` check, so
// they need no field. "term" and "range" come before the string `value` check, because a term
// value may be any JSON and a range has none. The last five variants require a string value.
Result<QueryDefinition::Variant, std::string> decode_variant(std::string_view tag,
                                                             const json& object, size_t depth) {
  if (tag == "all") return QueryDefinition::Variant(qd::All{});
  if (tag == "boolean") {
    qd::Boolean boolean;
    // Lists are decoded must, then should, then must_not, so an error in must is reported ahead of
    // errors in the later lists.
    MORVANE_ASSIGN_OR_RETURN(boolean.must, decode_clauses(object, "must", depth));
    MORVANE_ASSIGN_OR_RETURN(boolean.should, decode_clauses(object, "should", depth));
    MORVANE_ASSIGN_OR_RETURN(boolean.must_not, decode_clauses(object, "must_not", depth));
    return QueryDefinition::Variant(std::move(boolean));
  }
  if (tag == "boost") {
    const json* inner = member(object, "query");
    // Both members must be present before the inner query is decoded. After that, the inner query
    // is decoded before the factor's type is checked, so a bad inner query is reported ahead of a
    // non-numeric boost.
    if (inner == nullptr) return Err(std::string("missing field `query`"));
    const json* factor = member(object, "boost");
    if (factor == nullptr) return Err(std::string("missing field `boost`"));
    qd::Boost boost;
    MORVANE_ASSIGN_OR_RETURN(QueryDefinition decoded, decode_at(*inner, depth + 1));
    // Held on the heap because Boost contains a QueryDefinition, which is a recursive type.
    boost.query = std::make_unique<QueryDefinition>(std::move(decoded));
    MORVANE_ASSIGN_OR_RETURN(boost.boost, to_f32(*factor));
    return QueryDefinition::Variant(std::move(boost));
  }

  // Every other variant names a field.
  MORVANE_ASSIGN_OR_RETURN(std::string field, required_string(object, "field"));
  if (tag == "term") {
    const json* value = member(object, "value");
    if (value == nullptr) return Err(std::string("missing field `value`"));
    // The value is kept as raw JSON of any kind, null included. Its kind is checked against the
    // field type only at translation.
    return QueryDefinition::Variant(qd::Term{std::move(field), *value});
  }
  if (tag == "range") {
    // A bound is absent when it is missing or null. Several bounds can be present at once, for
    // example both gt and gte.
    qd::Range range{std::move(field), {}, {}, {}, {}};
    const auto bound = [&](const char* name) -> std::optional<json> {
      const json* value = member(object, name);
      if (value == nullptr || value->is_null()) return std::nullopt;
      return *value;
    };
    range.gt = bound("gt");
    range.gte = bound("gte");
    range.lt = bound("lt");
    range.lte = bound("lte");
    // A range without any bound has nothing to compare against; refused here
    // so that it never reaches the engine's range query.
    if (!range.gt && !range.gte && !range.lt && !range.lte) {
      return Err(std::string("range needs at least one of gt, gte, lt, lte"));
    }
    return QueryDefinition::Variant(std::move(range));
  }
  // Match, phrase, fuzzy, regex and prefix all need a string `value`, and a missing one is
  // reported after a missing `field`.
  MORVANE_ASSIGN_OR_RETURN(std::string text, required_string(object, "value"));
  if (tag == "match") {
    qd::Match match{std::move(field), std::move(text), std::nullopt};
    const json* boost = member(object, "boost");
    // A null boost is treated like a missing one, so match.boost stays nullopt.
    if (boost != nullptr && !boost->is_null()) {
      MORVANE_ASSIGN_OR_RETURN(float factor, to_f32(*boost));
      match.boost = factor;
    }
    return QueryDefinition::Variant(std::move(match));
  }
  if (tag == "phrase") {
    MORVANE_ASSIGN_OR_RETURN(
        std::optional<uint64_t> slop,
        optional_unsigned(object, "slop", std::numeric_limits<uint32_t>::max(), "u32", true));
    qd::Phrase phrase{std::move(field), std::move(text), std::nullopt};
    // The cast cannot truncate, because optional_unsigned has already bounded the value by the u32
    // maximum.
    if (slop) phrase.slop = static_cast<uint32_t>(*slop);
    return QueryDefinition::Variant(std::move(phrase));
  }
  if (tag == "fuzzy") {
    MORVANE_ASSIGN_OR_RETURN(
        std::optional<uint64_t> distance,
        optional_unsigned(object, "distance", std::numeric_limits<uint8_t>::max(), "u8", false));
    // When the members are missing, distance defaults to 1 and prefix to false. A null prefix is
    // not a boolean and is rejected.
    qd::Fuzzy fuzzy{std::move(field), std::move(text), 1, false};
    if (distance) fuzzy.distance = static_cast<uint8_t>(*distance);
    if (const json* prefix = member(object, "prefix")) {
      if (!prefix->is_boolean()) return Err(invalid_type(*prefix, "a boolean"));
      fuzzy.prefix = prefix->get<bool>();
    }
    return QueryDefinition::Variant(std::move(fuzzy));
  }
  if (tag == "regex") return QueryDefinition::Variant(qd::Regex{std::move(field), std::move(text)});
  // Only "prefix" can reach this line, because decode_at has already rejected unknown tags.
  return QueryDefinition::Variant(qd::Prefix{std::move(field), std::move(text)});
}

// Depth is checked first, before the value's shape. The root is level 1, so a chain of 64 levels
// is accepted and a 65th level fails. The check also stops recursion on much deeper input at that
// point.
Result<QueryDefinition, std::string> decode_at(const json& value, size_t depth) {
  if (depth > MAX_QUERY_DEPTH) {
    return Err(fmt::format("query nested deeper than {} levels", MAX_QUERY_DEPTH));
  }
  if (!value.is_object()) return Err(invalid_type(value, "internally tagged enum QueryDefinition"));
  const json* type = member(value, "type");
  if (type == nullptr) return Err(std::string("missing field `type`"));
  if (!type->is_string()) return Err(invalid_type(*type, "a string"));
  // A reference into `value`'s own string, valid for as long as `value` is.
  const std::string& tag = type->get_ref<const std::string&>();
  bool known = false;
  // A linear scan over the ten tags. It must run before decode_variant, which relies on the tag
  // being known.
  for (std::string_view name : QUERY_TAGS) known = known || name == tag;
  if (!known) return Err(unknown_variant(tag));
  MORVANE_ASSIGN_OR_RETURN(QueryDefinition::Variant variant, decode_variant(tag, value, depth));
  return QueryDefinition{std::move(variant)};
}

}  // namespace

Result<QueryDefinition, std::string> decode_query_definition(const json& value) {
  // Starting at 1 makes the root count as level 1 against MAX_QUERY_DEPTH.
  return decode_at(value, 1);
}

}  // namespace vesk
