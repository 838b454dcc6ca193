/*
 * Maps each IndexRecordOption to its serialized name and back. Parsing compares the text against
 * index_record_option_name for each option, so both directions share one set of names.
 */
#include "morvane/schema/index_record_option.h"

namespace morvane {

std::string_view index_record_option_name(IndexRecordOption option) {
  switch (option) {
    case IndexRecordOption::Basic:
      return "basic";
    case IndexRecordOption::WithFreqs:
      return "freq";
    case IndexRecordOption::WithFreqsAndPositions:
      return "position";
  }
  // A value outside the three enumerators, such as one cast from a stray byte, falls back to
  // "basic".
  return "basic";
}

Result<IndexRecordOption, std::string> parse_index_record_option(std::string_view name) {
  for (IndexRecordOption option : {IndexRecordOption::Basic, IndexRecordOption::WithFreqs,
                                   IndexRecordOption::WithFreqsAndPositions}) {
    if (index_record_option_name(option) == name) return option;
  }
  std::string message = "unknown variant `";
  message.append(name).append("`, expected one of `basic`, `freq`, `position`");
  return Err(std::move(message));
}

}  // namespace morvane
