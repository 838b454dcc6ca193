// Unicode data for the parser, drawn from ICU: property classes (general
// categories, scripts, binary properties), the Unicode meaning of the Perl
// classes \d \s \w, and simple case folding.
//
// Stateless functions; tables built on first use are cached for the process
// and safe to read from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "morvane/regex/code_point_set.h"

namespace morvane::regex {

// The scalar values having property `name` as written in \p{name} (a general
// category such as "L" or "Uppercase_Letter", a script such as "Greek", a
// binary property such as "White_Space", or "name=value"); names match
// loosely (case, spaces, '_' and '-' ignored). Nothing when ICU does not know
// the name.
std::optional<CodePointSet> unicode_property(std::string_view name);

// \d: decimal digits (Nd).
const CodePointSet& perl_digit();
// \s: White_Space.
const CodePointSet& perl_space();
// \w: Alphabetic, marks, decimal digits, connector punctuation, Join_Control.
const CodePointSet& perl_word();

// Adds to `set` every code point that has the same simple case folding as a
// member (so `k` brings `K` and the Kelvin sign). Leaves `set` canonical.
void add_simple_case_folds(CodePointSet& set);

}  // namespace morvane::regex
