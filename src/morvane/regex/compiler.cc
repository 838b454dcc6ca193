#include "morvane/regex/compiler.h"

#include <array>
#include <utility>
#include <vector>

#include "morvane/common/utf8.h"
#include "morvane/regex/utf8_sequences.h"

namespace morvane::regex {
namespace {

constexpr size_t MAX_INSTRUCTIONS = COMPILED_SIZE_LIMIT / INSTRUCTION_SIZE;

// A copy of the tree without the parts that compile to nothing: groups are
// replaced by their content, empty items leave concatenations, repetitions
// of nothing (or at most zero times) vanish. Empty then only remains as an
// alternation branch or the whole tree, so every node compiled emits
// instructions and repeated copies cost time in proportion to their size.
// Nodes the compiler refuses are kept as they are.
Hir simplify(const Hir& h) {
  switch (h.kind) {
    case HirKind::Group: return simplify(h.children[0]);
    case HirKind::Concat: {
      std::vector<Hir> items;
      for (const Hir& c : h.children) {
        Hir s = simplify(c);
        if (s.kind != HirKind::Empty) items.push_back(std::move(s));
      }
      return Hir::concat(std::move(items));
    }
    case HirKind::Alternation: {
      std::vector<Hir> branches;
      for (const Hir& c : h.children) branches.push_back(simplify(c));
      return Hir::alternation(std::move(branches));
    }
    case HirKind::Repetition: {
      if (!h.greedy) return h;
      Hir child = simplify(h.children[0]);
      if (child.kind == HirKind::Empty || h.max == 0) return Hir::empty();
      return Hir::repetition(std::move(child), h.min, h.max, true);
    }
    default: return h;
  }
}

class Compiler {
 public:
  Result<Program, RegexError> run(const Hir& hir) {
    // Refusals are found in pattern order before anything is compiled, so
    // that a refused node inside a repetition of zero copies still refuses.
    MORVANE_TRY(check_refusals(hir));
    MORVANE_TRY(node(simplify(hir)));
    MORVANE_TRY(push(Inst::match()));
    return std::move(program_);
  }

 private:
  static Result<void, RegexError> check_refusals(const Hir& h) {
    switch (h.kind) {
      case HirKind::ByteLiteral:
      case HirKind::ByteClass: return Err(RegexError::byte_literal());
      case HirKind::Assertion: return Err(RegexError::empty_match());
      case HirKind::Repetition:
        if (!h.greedy) return Err(RegexError::lazy_repetition());
        break;
      default: break;
    }
    for (const Hir& c : h.children) MORVANE_TRY(check_refusals(c));
    return Ok();
  }

  uint32_t pc() const { return static_cast<uint32_t>(program_.size()); }

  Result<void, RegexError> push(Inst inst) {
    if (program_.size() + 1 > MAX_INSTRUCTIONS) return Err(RegexError::compiled_too_big());
    program_.push_back(inst);
    return Ok();
  }

  Result<void, RegexError> node(const Hir& h) {
    switch (h.kind) {
      case HirKind::Empty: return Ok();
      case HirKind::Literal: {
        // The parser admits scalar values only.
        std::array<uint8_t, 4> buf;
        const size_t n = encode_utf8(h.code_point, buf);
        for (size_t i = 0; i < n; ++i) MORVANE_TRY(push(Inst::range(buf[i], buf[i])));
        return Ok();
      }
      case HirKind::Class: return cls(h.set);
      case HirKind::Group: return node(h.children[0]);
      case HirKind::Concat:
        for (const Hir& c : h.children) MORVANE_TRY(node(c));
        return Ok();
      case HirKind::Alternation: return alternation(h.children);
      case HirKind::Repetition: return repetition(h);
      case HirKind::ByteLiteral:
      case HirKind::ByteClass: return Err(RegexError::byte_literal());
      case HirKind::Assertion: return Err(RegexError::empty_match());
    }
    return Ok();
  }

  Result<void, RegexError> cls(const CodePointSet& set) {
    std::vector<Utf8Sequence> sequences;
    for (const CodePointRange& r : set.ranges()) utf8_sequences(r, sequences);
    if (sequences.empty()) return push(Inst::range(1, 0));  // the empty class
    std::vector<uint32_t> jumps;
    for (size_t i = 0; i < sequences.size(); ++i) {
      const bool last = i + 1 == sequences.size();
      const uint32_t split = pc();
      if (!last) MORVANE_TRY(push(Inst::split(split + 1, 0)));
      for (uint8_t k = 0; k < sequences[i].length; ++k) {
        MORVANE_TRY(push(Inst::range(sequences[i].ranges[k].low, sequences[i].ranges[k].high)));
      }
      if (!last) {
        jumps.push_back(pc());
        MORVANE_TRY(push(Inst::jump(0)));
        program_[split].second = pc();
      }
    }
    for (uint32_t j : jumps) program_[j].first = pc();
    return Ok();
  }

  Result<void, RegexError> alternation(const std::vector<Hir>& branches) {
    std::vector<uint32_t> jumps;
    for (size_t i = 0; i < branches.size(); ++i) {
      const bool last = i + 1 == branches.size();
      const uint32_t split = pc();
      if (!last) MORVANE_TRY(push(Inst::split(split + 1, 0)));
      MORVANE_TRY(node(branches[i]));
      if (!last) {
        jumps.push_back(pc());
        MORVANE_TRY(push(Inst::jump(0)));
        program_[split].second = pc();
      }
    }
    for (uint32_t j : jumps) program_[j].first = pc();
    return Ok();
  }

  Result<void, RegexError> repetition(const Hir& h) {
    const Hir& child = h.children[0];
    for (uint32_t i = 0; i < h.min; ++i) MORVANE_TRY(node(child));
    if (!h.max) {
      const uint32_t loop = pc();
      MORVANE_TRY(push(Inst::split(loop + 1, 0)));
      MORVANE_TRY(node(child));
      MORVANE_TRY(push(Inst::jump(loop)));
      program_[loop].second = pc();
      return Ok();
    }
    // Nested optional copies: skipping one skips all that follow.
    std::vector<uint32_t> splits;
    for (uint32_t i = h.min; i < *h.max; ++i) {
      splits.push_back(pc());
      MORVANE_TRY(push(Inst::split(pc() + 1, 0)));
      MORVANE_TRY(node(child));
    }
    for (uint32_t s : splits) program_[s].second = pc();
    return Ok();
  }

  Program program_;
};

}  // namespace

Result<Program, RegexError> compile(const Hir& hir) { return Compiler().run(hir); }

}  // namespace morvane::regex
