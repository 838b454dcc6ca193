/*
 * Builds regex syntax tree nodes through factory functions and renders a tree as compact text.
 * nest counts group and repetition levels: each of these adds one to its child's value, while
 * concat and alternation take their deepest child's value. concat() and alternation() return a
 * lone item unwrapped.
 */
#include "morvane/regex/hir.h"

#include <algorithm>
#include <cstdio>

namespace morvane::regex {
namespace {

uint32_t max_nest(const std::vector<Hir>& items) {
  uint32_t nest = 0;
  for (const Hir& h : items) nest = std::max(nest, h.nest);
  return nest;
}

// Writes uppercase hex with no prefix; the 16-byte buffer holds the up to 8 digits of any 32-bit
// value.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// For example, ranges {41-5A} and {61,61} render as "41-5A 61".
std::string render_set(const CodePointSet& set) {
  std::string out;
  for (const CodePointRange& r : set.ranges()) {
    if (!out.empty()) out += ' ';
    out += hex(r.first);
    if (r.last != r.first) out += '-' + hex(r.last);
  }
  return out;
}

const char* assertion_name(AssertionKind kind) {
  switch (kind) {
    case AssertionKind::StartLine: return "^";
    case AssertionKind::EndLine: return "$";
    case AssertionKind::StartText: return "\\A";
    case AssertionKind::EndText: return "\\z";
    case AssertionKind::WordBoundary: return "\\b";
    case AssertionKind::NotWordBoundary: return "\\B";
  }
  return "?";
}

}  // namespace

Hir Hir::literal(uint32_t cp) {
  Hir h;
  h.kind = HirKind::Literal;
  h.code_point = cp;
  return h;
}

// The byte is kept in code_point, and to_string prints it as byte(..).
Hir Hir::byte_literal(uint8_t b) {
  Hir h;
  h.kind = HirKind::ByteLiteral;
  h.code_point = b;
  return h;
}

Hir Hir::cls(CodePointSet set) {
  Hir h;
  h.kind = HirKind::Class;
  h.set = std::move(set);
  return h;
}

Hir Hir::byte_class(CodePointSet set) {
  Hir h;
  h.kind = HirKind::ByteClass;
  h.set = std::move(set);
  return h;
}

Hir Hir::zero_width(AssertionKind kind) {
  Hir h;
  h.kind = HirKind::Assertion;
  h.assertion = kind;
  return h;
}

Hir Hir::repetition(Hir child, uint32_t min, std::optional<uint32_t> max, bool greedy) {
  Hir h;
  h.kind = HirKind::Repetition;
  h.min = min;
  h.max = max;
  h.greedy = greedy;
  // For example, a group around a repetition of a literal has nest 2, the repetition 1 and the
  // literal 0.
  h.nest = child.nest + 1;
  h.children.push_back(std::move(child));
  return h;
}

Hir Hir::group(Hir child, std::optional<uint32_t> capture_index, std::optional<std::string> name) {
  Hir h;
  h.kind = HirKind::Group;
  h.capture_index = capture_index;
  h.name = std::move(name);
  h.nest = child.nest + 1;
  h.children.push_back(std::move(child));
  return h;
}

Hir Hir::concat(std::vector<Hir> items) {
  if (items.empty()) return empty();
  // Zero items give empty() and one item is returned itself, so concat() never builds a Concat
  // with fewer than two children.
  if (items.size() == 1) return std::move(items[0]);
  Hir h;
  h.kind = HirKind::Concat;
  h.nest = max_nest(items);
  h.children = std::move(items);
  return h;
}

Hir Hir::alternation(std::vector<Hir> branches) {
  // A single branch is returned as is, as in concat().
  if (branches.size() == 1) return std::move(branches[0]);
  Hir h;
  h.kind = HirKind::Alternation;
  h.nest = max_nest(branches);
  h.children = std::move(branches);
  return h;
}

// Children render recursively, space-separated inside their parent's parentheses. For example, a
// greedy {1,} repetition of 'a' renders as rep{1,}(lit(61)). A lazy one adds ? after rep, and an
// unbounded max leaves the bound empty.
std::string Hir::to_string() const {
  auto children_text = [this] {
    std::string out;
    for (const Hir& c : children) {
      if (!out.empty()) out += ' ';
      out += c.to_string();
    }
    return out;
  };
  switch (kind) {
    case HirKind::Empty: return "empty";
    case HirKind::Literal: return "lit(" + hex(code_point) + ")";
    case HirKind::Class: return "cls(" + render_set(set) + ")";
    case HirKind::ByteLiteral: return "byte(" + hex(code_point) + ")";
    case HirKind::ByteClass: return "bytes(" + render_set(set) + ")";
    case HirKind::Assertion: return std::string("assert(") + assertion_name(assertion) + ")";
    case HirKind::Repetition:
      return std::string("rep") + (greedy ? "" : "?") + "{" + std::to_string(min) + "," +
             (max ? std::to_string(*max) : "") + "}(" + children_text() + ")";
    case HirKind::Group: {
      std::string head = "group";
      // For example, capture 1 named x renders as group1<x>(...).
      if (capture_index) head += std::to_string(*capture_index);
      if (name) head += "<" + *name + ">";
      return head + "(" + children_text() + ")";
    }
    case HirKind::Concat: return "cat(" + children_text() + ")";
    case HirKind::Alternation: return "alt(" + children_text() + ")";
  }
  // Reached only for a kind value outside the enumerators.
  return "?";
}

}  // namespace morvane::regex
