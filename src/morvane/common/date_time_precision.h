// DateTimePrecision: the precision to which date values of a fast field are
// truncated. Serialized by name ("seconds", ...) in schemas; the enumerator
// values are the codes 0 to 3.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morvane/common/result.h"

namespace morvane {

enum class DateTimePrecision : uint8_t {
  Seconds = 0,
  Milliseconds = 1,
  Microseconds = 2,
  Nanoseconds = 3,
};

// "seconds", "milliseconds", "microseconds" or "nanoseconds".
std::string_view date_time_precision_name(DateTimePrecision precision);

// The precision with that serialized name. Any other name fails with
// "unknown variant `NAME`, expected one of `seconds`, `milliseconds`,
// `microseconds`, `nanoseconds`".
Result<DateTimePrecision, std::string> parse_date_time_precision(std::string_view name);

// The precision with that code (0 to 3), or nothing.
std::optional<DateTimePrecision> date_time_precision_from_code(uint8_t code);

}  // namespace morvane
