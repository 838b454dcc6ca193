// Problem and CheckReport: what vesk-check found in an index, and the two
// ways it prints them (one line per problem, or one JSON object).
//
// Plain value types; a ProblemList is filled by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vesk_check {

// Where a problem lies; an empty member does not apply.
struct Location {
  std::string segment;  // the segment id as its 32 hex digits
  std::string file;     // the file name inside the index directory
  std::string field;    // the schema field name

  Location with_file(std::string name) const { return {segment, std::move(name), field}; }
  Location with_field(std::string name) const { return {segment, file, std::move(name)}; }
};

struct Problem {
  Location location;
  std::string problem;
};

using ProblemList = std::vector<Problem>;

inline void add_problem(ProblemList& problems, const Location& location, std::string text) {
  problems.push_back(Problem{location, std::move(text)});
}

struct CheckReport {
  size_t segments = 0;  // segments checked
  size_t files = 0;     // files checked
  ProblemList problems;

  bool clean() const { return problems.empty(); }
};

// "segment <id> file <name> field <name>: <problem>", leaving out the parts
// that do not apply.
std::string format_problem(const Problem& problem);
// One line per problem, then "checked N segments, M files: K problems".
std::string format_text(const CheckReport& report);
// {"segments":N,"files":M,"problems":[{"segment","file","field","problem"}...]}
// (members that do not apply are null), then a newline.
std::string format_json(const CheckReport& report);

}  // namespace vesk_check
