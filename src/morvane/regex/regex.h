// Regex: a regular expression as an fst::Automaton over key bytes, for
// streaming the keys of a term dictionary that match the whole pattern.
//
// create() parses, compiles to a byte program and determinizes (at most
// STATE_LIMIT states). The automaton's state is a DFA state number: start()
// is 0, may_match() is false only for the dead state, and accept() follows
// the transition table. The tables are shared: copies (one per stream) are
// cheap, and all const operations may run on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "morvane/common/result.h"
#include "morvane/fst/automaton.h"
#include "morvane/regex/dfa.h"
#include "morvane/regex/regex_error.h"

namespace morvane::regex {

class Regex {
 public:
  using State = uint32_t;

  // The automaton of `pattern`. Failures: the parser's Syntax errors, the
  // compiler's refusals and size limit, the DFA state limit.
  static Result<Regex, RegexError> create(std::string_view pattern);

  State start() const { return 0; }
  bool is_match(State state) const { return dfa_->is_match(state); }
  bool may_match(State state) const { return state != dfa_->dead_state(); }
  State accept(State state, uint8_t byte) const { return dfa_->next(state, byte); }

  // Whether the whole of `text` matches.
  bool matches(std::string_view text) const;

  const std::string& pattern() const { return *pattern_; }
  uint32_t num_states() const { return dfa_->num_states(); }

 private:
  Regex(std::shared_ptr<const Dfa> dfa, std::shared_ptr<const std::string> pattern)
      : dfa_(std::move(dfa)), pattern_(std::move(pattern)) {}

  std::shared_ptr<const Dfa> dfa_;
  std::shared_ptr<const std::string> pattern_;
};

static_assert(fst::Automaton<Regex>);

}  // namespace morvane::regex
