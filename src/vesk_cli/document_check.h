// The check `vesk import` makes on each line before sending it: a complete
// JSON object (strict JSON, well-formed UTF-8, nothing after it) whose
// top-level member names are all fields of the schema. A hand-written scanner
// does the common case without building anything; a line it refuses (or a
// member name with escapes) goes through nlohmann's parser, which names the
// problem. Not thread-safe; one per import.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vesk::cli {

class DocumentCheck {
 public:
  explicit DocumentCheck(std::unordered_set<std::string> fields) : fields_(std::move(fields)) {}

  // The problem with `text`, or nothing when it is a valid document.
  std::optional<std::string> check(std::string_view text) const;

  // The scanner alone: Ok for a valid document, Unsure when only the full
  // parser can tell (invalid text, an unknown member, a member name with
  // escapes).
  enum class Scan { Ok, Unsure };
  Scan scan(std::string_view text) const;

 private:
  std::optional<std::string> parse_check(std::string_view text) const;

  std::unordered_set<std::string> fields_;
};

}  // namespace vesk::cli
