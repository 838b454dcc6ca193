// The regular-expression parser: pattern text (UTF-8) to syntax tree (Hir).
//
// Syntax: literals and escapes (\n \t \r \f \v \a, \xHH, \x{H..}, \uHHHH,
// \u{H..}, \UHHHHHHHH, escaped punctuation); `.`; bracket classes with
// ranges, negation, nested brackets, POSIX [:name:] classes and escapes;
// \d \w \s and their negations (Unicode meaning); \p{..} \P{..} \pX; groups
// (capturing, `(?:..)`, `(?P<name>..)`, `(?<name>..)`); flags i, s and u as
// `(?flags)` or `(?flags:..)`, with `-` to turn them off; alternation; greedy
// and lazy `* + ? {n} {n,} {n,m}`; assertions ^ $ \A \z \b \B.
//
// Limits: groups, bracket classes and stacked repetitions nest at most
// NEST_LIMIT deep (the parser never recurses deeper); counted repetition
// bounds are at most REPETITION_LIMIT. Refused syntax (look-around,
// backreferences, class set operations, flags other than i s u) is a parse
// error. Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morvane/common/result.h"
#include "morvane/regex/hir.h"
#include "morvane/regex/regex_error.h"

namespace morvane::regex {

inline constexpr uint32_t NEST_LIMIT = 250;
inline constexpr uint32_t REPETITION_LIMIT = 1000;
// Patterns with more syntax nodes (atoms, groups, repetitions) than a
// program may have instructions are refused as too big while parsing.
inline constexpr size_t MAX_SYNTAX_NODES = COMPILED_SIZE_LIMIT / INSTRUCTION_SIZE;

// The syntax tree of `pattern`. Failures: a Syntax error naming the problem
// and its byte offset; CompiledTooBig beyond MAX_SYNTAX_NODES nodes.
Result<Hir, RegexError> parse(std::string_view pattern);

}  // namespace morvane::regex
