// Small helpers shared by the decoders of client JSON (request envelopes,
// schema definitions, query definitions): the wording of type errors, in the
// style of the JSON reader's own messages. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"

namespace vesk {

// The kind of a JSON value as decoder messages name it: "null", "boolean",
// "integer", "floating point", "string", "array" or "object".
std::string_view json_kind(const nlohmann::json& value);

// The value as an error message shows it: `boolean `true``, `integer `5``,
// `string "abc"`, `null`, `sequence`, `map`. Long strings are cut to their
// first 64 bytes so that a message never repeats a huge value.
std::string describe_unexpected(const nlohmann::json& value);

// "invalid type: <described value>, expected <expected>".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

}  // namespace vesk

namespace vesk {

// Numbers by the range they must fit, whatever JSON number type holds them:
// an integer from 0 to 2^64 - 1; an integer from -2^63 to 2^63 - 1; any
// number as the nearest double. nullopt for anything else (a fraction for
// the integer forms, a non-number for all three).
std::optional<uint64_t> json_as_u64(const nlohmann::json& value);
std::optional<int64_t> json_as_i64(const nlohmann::json& value);
std::optional<double> json_as_f64(const nlohmann::json& value);

// An integer from 0 to `max`, named `type_name` in messages: "invalid value:
// integer `-1`, expected usize" for an integer out of range, "invalid type:
// ..." for anything else.
morvane::Result<uint64_t, std::string> decode_unsigned(const nlohmann::json& value, uint64_t max,
                                                      std::string_view type_name);

}  // namespace vesk
