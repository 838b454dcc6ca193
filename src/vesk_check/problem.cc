/*
 * Turns problems and a whole CheckReport into printable text. format_problem builds one line from
 * the non-empty location parts plus the problem text. format_text prints those lines followed by a
 * summary line. format_json gives the same data as one JSON object whose members keep insertion
 * order.
 */
#include "vesk_check/problem.h"

#include <nlohmann/json.hpp>

namespace vesk_check {

std::string format_problem(const Problem& problem) {
  std::string line;
  // Skips empty values and puts one space between parts. Segment "ab", no file and field "title"
  // give "segment ab field title".
  auto part = [&line](const char* label, const std::string& value) {
    if (value.empty()) return;
    if (!line.empty()) line += ' ';
    line += label;
    line += ' ';
    line += value;
  };
  part("segment", problem.location.segment);
  part("file", problem.location.file);
  part("field", problem.location.field);
  // The colon is added only when some location part is present, so a problem with no location
  // prints just its text.
  if (!line.empty()) line += ": ";
  line += problem.problem;
  return line;
}

std::string format_text(const CheckReport& report) {
  std::string text;
  for (const Problem& problem : report.problems) {
    text += format_problem(problem);
    text += '\n';
  }
  text += "checked " + std::to_string(report.segments) + " segments, " +
          std::to_string(report.files) + " files: " + std::to_string(report.problems.size()) +
          " problems\n";
  return text;
}

std::string format_json(const CheckReport& report) {
  auto member = [](const std::string& value) {
    // An empty location member becomes JSON null instead of "".
    return value.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
  };
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  for (const Problem& problem : report.problems) {
    problems.push_back({{"segment", member(problem.location.segment)},
                        {"file", member(problem.location.file)},
                        {"field", member(problem.location.field)},
                        {"problem", problem.problem}});
  }
  nlohmann::ordered_json out = {
      {"segments", report.segments}, {"files", report.files}, {"problems", std::move(problems)}};
  // Damaged keys may hold any byte: replace invalid UTF-8 instead of failing.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace vesk_check
