// Hir: the syntax tree of a parsed regular expression.
//
// Literals and classes are Unicode scalar values (case-insensitivity is
// already resolved into classes). Nodes the compiler refuses are kept as
// nodes (lazy repetitions, assertions, byte literals and byte classes of
// non-Unicode mode), so that refusal is the compiler's decision. The tree's
// height is bounded by the parser's nesting limit. Plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morvane/regex/code_point_set.h"

namespace morvane::regex {

enum class HirKind {
  Empty,        // matches the empty string
  Literal,      // one scalar value: `code_point`
  Class,        // one scalar value of `set`
  ByteLiteral,  // one byte (>= 0x80) of non-Unicode mode: `code_point`
  ByteClass,    // one byte of `set`, which reaches beyond ASCII
  Assertion,    // zero-width: `assertion`
  Repetition,   // children[0] repeated `min`..`max` times
  Group,        // children[0], maybe capturing
  Concat,       // children in sequence
  Alternation,  // one of children, preferring the first
};

enum class AssertionKind { StartLine, EndLine, StartText, EndText, WordBoundary, NotWordBoundary };

struct Hir {
  HirKind kind = HirKind::Empty;
  uint32_t code_point = 0;
  CodePointSet set;
  AssertionKind assertion = AssertionKind::StartText;
  // Repetition: max is nothing when unbounded.
  uint32_t min = 0;
  std::optional<uint32_t> max;
  bool greedy = true;
  // Group: capture index (1-based) when capturing, and the name if any.
  std::optional<uint32_t> capture_index;
  std::optional<std::string> name;
  std::vector<Hir> children;
  // Groups and repetitions stacked below and including this node.
  uint32_t nest = 0;

  static Hir empty() { return {}; }
  static Hir literal(uint32_t cp);
  static Hir byte_literal(uint8_t b);
  static Hir cls(CodePointSet set);
  static Hir byte_class(CodePointSet set);
  static Hir zero_width(AssertionKind kind);
  static Hir repetition(Hir child, uint32_t min, std::optional<uint32_t> max, bool greedy);
  static Hir group(Hir child, std::optional<uint32_t> capture_index,
                   std::optional<std::string> name);
  // Concatenation of `items`: Empty for none, the item itself for one.
  static Hir concat(std::vector<Hir> items);
  // Alternation of `branches`: the branch itself for one.
  static Hir alternation(std::vector<Hir> branches);

  // A compact rendering for tests and debugging, e.g.
  // cat(lit(61) rep{0,}(cls(61-62))) with hexadecimal code points.
  std::string to_string() const;
};

}  // namespace morvane::regex
