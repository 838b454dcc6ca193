/*
 * Maps DateTimePrecision to and from its serialized name and its one-byte code. Parsing tries the
 * names in ALL_PRECISIONS order and collects each name in backquotes, so a failure lists every
 * accepted name in that order.
 */
#include "morvane/common/date_time_precision.h"

#include <vector>

#include <fmt/format.h>

namespace morvane {

namespace {

// This order sets both the matching order and the order of names in the parse error message.
constexpr DateTimePrecision ALL_PRECISIONS[] = {
    DateTimePrecision::Seconds,
    DateTimePrecision::Milliseconds,
    DateTimePrecision::Microseconds,
    DateTimePrecision::Nanoseconds,
};

}  // namespace

std::string_view date_time_precision_name(DateTimePrecision precision) {
  switch (precision) {
    case DateTimePrecision::Seconds: return "seconds";
    case DateTimePrecision::Milliseconds: return "milliseconds";
    case DateTimePrecision::Microseconds: return "microseconds";
    case DateTimePrecision::Nanoseconds: return "nanoseconds";
  }
  // Reached only for a value outside the four enumerators, such as one cast from a bad code; such
  // a value is named "seconds".
  return "seconds";
}

Result<DateTimePrecision, std::string> parse_date_time_precision(std::string_view name) {
  std::vector<std::string> expected;
  for (DateTimePrecision precision : ALL_PRECISIONS) {
    const std::string_view candidate = date_time_precision_name(precision);
    if (candidate == name) return precision;
    expected.push_back(fmt::format("`{}`", candidate));
  }
  return Err(fmt::format("unknown variant `{}`, expected one of {}", name, fmt::join(expected, ", ")));
}

std::optional<DateTimePrecision> date_time_precision_from_code(uint8_t code) {
  // Codes equal the enumerator values, so any code above Nanoseconds (3) is rejected; uint8_t
  // allows no negative code.
  if (code > static_cast<uint8_t>(DateTimePrecision::Nanoseconds)) return std::nullopt;
  return static_cast<DateTimePrecision>(code);
}

}  // namespace morvane
