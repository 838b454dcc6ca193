/*
 * Builds a Regex by parsing the pattern to a syntax tree, compiling the tree to a byte program and
 * determinizing the program, so any stage's refusal ends creation; matching then walks the DFA one
 * byte at a time.
 */
#include "morvane/regex/regex.h"

#include <utility>

#include "morvane/regex/compiler.h"
#include "morvane/regex/parser.h"

namespace morvane::regex {

Result<Regex, RegexError> Regex::create(std::string_view pattern) {
  MORVANE_ASSIGN_OR_RETURN(Hir hir, parse(pattern));
  MORVANE_ASSIGN_OR_RETURN(Program program, compile(hir));
  MORVANE_ASSIGN_OR_RETURN(Dfa dfa, Dfa::build(program));
  return Regex(std::make_shared<const Dfa>(std::move(dfa)),
               std::make_shared<const std::string>(pattern));
}

bool Regex::matches(std::string_view text) const {
  State state = start();
  for (char c : text) {
    state = accept(state, static_cast<uint8_t>(c));
    // The dead state has no way out, so stopping here gives the same answer as reading the rest of
    // the text.
    if (!may_match(state)) return false;
  }
  return is_match(state);
}

}  // namespace morvane::regex
