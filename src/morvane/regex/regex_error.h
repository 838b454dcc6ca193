// RegexError: why a regular expression was refused, with its display text.
//
// Syntax errors carry the parser's message ("regex parse error: <problem> at
// offset <n>", the offset counted in bytes of the pattern); the other kinds
// have fixed texts. Plain value type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::regex {

enum class RegexErrorKind {
  // The pattern does not parse.
  Syntax,
  // The byte program grew past the compiled-size limit.
  CompiledTooBig,
  // Determinization created more states than allowed.
  TooManyStates,
  // A lazy repetition such as `+?`.
  LazyRepetition,
  // A zero-width assertion: `^ $ \A \z \b \B`.
  EmptyMatch,
  // Kept for callers that branch on it; compilation reports word boundaries
  // as EmptyMatch.
  WordBoundary,
  // A byte literal or byte class of non-Unicode mode.
  ByteLiteral,
};

// The compiled-size limit in bytes; each program instruction counts 24.
inline constexpr size_t COMPILED_SIZE_LIMIT = 10485760;
inline constexpr size_t INSTRUCTION_SIZE = 24;
// The largest number of DFA states a pattern may need.
inline constexpr size_t STATE_LIMIT = 1000;

class RegexError {
 public:
  // "regex parse error: <problem> at offset <offset>".
  static RegexError syntax(std::string_view problem, size_t offset);
  // "Compiled regex exceeds size limit of 10485760 bytes".
  static RegexError compiled_too_big();
  // "Compiled regex exceeds size limit of 1000 states".
  static RegexError too_many_states();
  // "Lazy reptition operators such as '+?' are not allowed."
  static RegexError lazy_repetition();
  // "Empty match operators are not allowed (hopefully temporary)."
  static RegexError empty_match();
  // "Word boundary operators are not allowed."
  static RegexError word_boundary();
  // "Byte literals are not allowed."
  static RegexError byte_literal();

  RegexErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }

  friend bool operator==(const RegexError&, const RegexError&) = default;

 private:
  RegexError(RegexErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  RegexErrorKind kind_;
  std::string message_;
};

}  // namespace morvane::regex
