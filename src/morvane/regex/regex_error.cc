/*
 * Builds each RegexError kind with its display text: the syntax error formats the parser's problem
 * and byte offset, the two size errors print their limits from the header, and the other kinds
 * carry fixed sentences that tests compare word for word.
 */
#include "morvane/regex/regex_error.h"

namespace morvane::regex {

// For example, syntax("unclosed group", 1) gives "regex parse error: unclosed group at offset 1".
RegexError RegexError::syntax(std::string_view problem, size_t offset) {
  return {RegexErrorKind::Syntax,
          "regex parse error: " + std::string(problem) + " at offset " + std::to_string(offset)};
}

RegexError RegexError::compiled_too_big() {
  // The number in the text comes from the constant, so changing the limit changes the message.
  return {RegexErrorKind::CompiledTooBig, "Compiled regex exceeds size limit of " +
                                              std::to_string(COMPILED_SIZE_LIMIT) + " bytes"};
}

RegexError RegexError::too_many_states() {
  return {RegexErrorKind::TooManyStates,
          "Compiled regex exceeds size limit of " + std::to_string(STATE_LIMIT) + " states"};
}

RegexError RegexError::lazy_repetition() {
  return {RegexErrorKind::LazyRepetition, "Lazy reptition operators such as '+?' are not allowed."};
}

RegexError RegexError::empty_match() {
  return {RegexErrorKind::EmptyMatch, "Empty match operators are not allowed (hopefully temporary)."};
}

RegexError RegexError::word_boundary() {
  return {RegexErrorKind::WordBoundary, "Word boundary operators are not allowed."};
}

RegexError RegexError::byte_literal() {
  return {RegexErrorKind::ByteLiteral, "Byte literals are not allowed."};
}

}  // namespace morvane::regex
