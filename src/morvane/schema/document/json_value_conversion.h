// Conversion of client JSON into OwnedValue.
//
// Rules: null -> Null; boolean -> Bool; a non-negative integer below 2^63 ->
// I64, from 2^63 up -> U64, a negative integer -> I64, any other number
// (fraction, exponent, or an integer outside the 64-bit ranges, which the
// JSON reader keeps as a float) -> F64; a string -> Date when it passes
// can_be_rfc3339_date_time and parse_rfc3339, else Str; an array -> Array of
// the converted elements in order; an object -> Object of the converted
// members in ascending byte order of their keys (a key given twice keeps its
// last value, as the JSON reader does).
//
// Fails, instead of recursing without bound, on values with more than
// MAX_VALUE_NESTING_DEPTH nested containers ("JSON value is nested deeper
// than 128 levels"), and on strings or keys that are not valid UTF-8 (only
// possible for JSON built in memory; parsed text is always valid). Never
// throws. Stateless.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "morvane/common/result.h"
#include "morvane/schema/document/owned_value.h"

namespace morvane {

Result<OwnedValue, std::string> owned_value_from_json(const nlohmann::json& json);
Result<OwnedValue, std::string> owned_value_from_json(const nlohmann::ordered_json& json);

// The same with a smaller nesting budget: at most `max_depth` nested
// containers (used for JSON embedded in an already nested value).
Result<OwnedValue, std::string> owned_value_from_json(const nlohmann::json& json, size_t max_depth);

}  // namespace morvane
