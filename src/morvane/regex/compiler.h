// The compiler from syntax tree to byte program.
//
// Literals become one Range per UTF-8 byte; a class the alternation (Splits)
// of the UTF-8 byte-range sequences of its ranges; alternation chains Splits
// with Jumps to a common end; {n,m} repeats the sub-program n times, then
// m - n nested optional copies (or a loop when unbounded), each Split
// preferring the repeated branch; groups compile their content. The whole
// key must match: the program ends with Match and has no implicit prefix.
//
// Refusals: lazy repetitions, assertions and byte literals/classes, with
// their fixed texts. The size (instructions x 24 bytes) is checked as each
// instruction is added, so memory stays bounded by COMPILED_SIZE_LIMIT.
// Stateless; callable from any thread.
#pragma once

#include "morvane/common/result.h"
#include "morvane/regex/hir.h"
#include "morvane/regex/program.h"
#include "morvane/regex/regex_error.h"

namespace morvane::regex {

// Failures: LazyRepetition, EmptyMatch, ByteLiteral (the first met in
// pattern order), CompiledTooBig.
Result<Program, RegexError> compile(const Hir& hir);

}  // namespace morvane::regex
