// Random patterns against independent matchers (fixed seeds):
// - over ASCII, the automaton against std::regex (ECMAScript, regex_match);
// - over a, b, é and 😀, the automaton (fed the UTF-8 bytes) against a
//   backtracking matcher over code points on the parsed tree;
// - the determinizer with byte classes against a plain subset construction
//   over all 256 bytes: same states, transitions and matches.
#include <gtest/gtest.h>

// g++ 12 reports false maybe-uninitialized warnings inside <regex> when
// inlined with sanitizers on.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "morvane/regex/compiler.h"
#include "morvane/regex/dfa.h"
#include "morvane/regex/parser.h"
#include "morvane/regex/regex.h"
#include "morvane/regex/utf8_sequences.h"

namespace morvane::regex {
namespace {

// A random pattern over `alphabet` (each entry one character as UTF-8),
// written in the syntax shared by our parser and ECMAScript.
class PatternGenerator {
 public:
  PatternGenerator(std::vector<std::string> alphabet, uint64_t seed)
      : alphabet_(std::move(alphabet)), rng_(seed) {}

  // Three levels of nesting below the top, each ending in a possibly repeated atom.
  std::string pattern() { return node(3); }

 private:
  // Uniform in [0, n - 1]; n must be at least 1.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string atom() {
    // Cases 1 to 5 are literals, so a literal from the alphabet is four times as likely as either
    // a dot or a class.
    switch (pick(6)) {
      case 0: return ".";
      case 1: {
        // One class in three is negated, and each class holds one or two items.
        std::string cls = pick(3) == 0 ? "[^" : "[";
        for (size_t i = 0, n = 1 + pick(2); i < n; ++i) {
          size_t a = pick(alphabet_.size());
          size_t b = pick(alphabet_.size());
          // The smaller index goes first, so an optional range such as é-😀 always runs low to
          // high.
          cls += alphabet_[std::min(a, b)];
          // Ranges between alphabet entries, which are in code-point order.
          if (pick(2) == 0 && a != b) cls += "-" + alphabet_[std::max(a, b)];
        }
        return cls + "]";
      }
      default: return alphabet_[pick(alphabet_.size())];
    }
  }

  std::string repeated(std::string inner) {
    // Six of the nine picks add a quantifier; the other three leave the atom bare.
    switch (pick(9)) {
      case 0: return inner + "*";
      case 1: return inner + "+";
      case 2: return inner + "?";
      case 3: return inner + "{" + std::to_string(pick(3)) + "}";
      case 4: return inner + "{" + std::to_string(pick(3)) + ",}";
      case 5: {
        const size_t lo = pick(3);
        // The upper bound is never below the lower one: lo = 1 and a pick of 2 give {1,3}.
        return inner + "{" + std::to_string(lo) + "," + std::to_string(lo + pick(3)) + "}";
      }
      default: return inner;
    }
  }

  std::string node(int depth) {
    if (depth == 0) return repeated(atom());
    // At each level: one pick in five builds an alternation, one a repeated group, and three a
    // concatenation.
    switch (pick(5)) {
      case 0: {
        std::string alt;
        for (size_t i = 0, n = 2 + pick(2); i < n; ++i) alt += (i ? "|" : "") + node(depth - 1);
        // Half the alternations capture and half do not, so both group forms are exercised.
        return pick(2) == 0 ? "(" + alt + ")" : "(?:" + alt + ")";
      }
      case 1: return repeated("(" + node(depth - 1) + ")");
      default: {
        std::string cat;
        for (size_t i = 0, n = 1 + pick(3); i < n; ++i) cat += node(depth - 1);
        return cat;
      }
    }
  }

  std::vector<std::string> alphabet_;
  std::mt19937_64 rng_;
};

// Every string over `alphabet` of at most `max_len` characters.
std::vector<std::string> all_strings(const std::vector<std::string>& alphabet, size_t max_len) {
  // Builds the list length by length: each level appends every alphabet entry to every string of
  // the level before. Three letters up to length 5 give 1 + 3 + 9 + 27 + 81 + 243 = 364 strings.
  std::vector<std::string> out{""};
  size_t level_begin = 0;
  for (size_t len = 1; len <= max_len; ++len) {
    const size_t level_end = out.size();
    for (size_t i = level_begin; i < level_end; ++i) {
      for (const std::string& c : alphabet) out.push_back(out[i] + c);
    }
    level_begin = level_end;
  }
  return out;
}

// Every fourth pattern is case-insensitive. Our side gets it through a (?i) prefix and std::regex
// gets it through the icase flag, so both sides read the same pattern text.
TEST(RegexDifferentialTest, AgreesWithStdRegexOverAscii) {
  const uint64_t seed = 20261215;
  SCOPED_TRACE("seed " + std::to_string(seed));
  PatternGenerator gen({"a", "b", "c"}, seed);
  const std::vector<std::string> inputs = all_strings({"a", "b", "c"}, 5);
  // The inputs mix both cases of a letter that appears in patterns (a), a letter that does not
  // (C), and b, so folding is checked in both directions.
  const std::vector<std::string> folded_inputs = all_strings({"a", "b", "A", "C"}, 4);
  int compiled = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string pattern = gen.pattern();
    const bool icase = i % 4 == 3;
    SCOPED_TRACE(pattern + (icase ? " (case-insensitive)" : ""));
    auto regex = Regex::create(icase ? "(?i)" + pattern : pattern);
    // A refused pattern is skipped, but its error must be the state limit. The generator only
    // writes valid syntax that stays well under the size limit.
    if (!regex) {
      // Only the state limit may refuse these patterns.
      EXPECT_EQ(regex.error().kind(), RegexErrorKind::TooManyStates);
      continue;
    }
    ++compiled;
    const std::regex oracle(pattern, icase ? std::regex::ECMAScript | std::regex::icase
                                           : std::regex::ECMAScript);
    for (const std::string& s : icase ? folded_inputs : inputs) {
      ASSERT_EQ(regex->matches(s), std::regex_match(s, oracle)) << "input \"" << s << "\"";
    }
  }
  // No more than 49 of the 300 patterns may hit the state limit.
  EXPECT_GT(compiled, 250);
}

// Decodes UTF-8 using the length given by each leading byte. This relies on valid input, which
// holds because every input is built from the alphabet. For example, é is C3 A9: the length is 2,
// and the value is (0x03 << 6) | 0x29 = 0xE9.
std::vector<uint32_t> code_points(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Backtracking full-match over code points on the syntax tree. Iterations
// beyond a repetition's minimum must consume input (an empty one changes
// nothing), which keeps loops finite.
class TreeMatcher {
 public:
  explicit TreeMatcher(const std::vector<uint32_t>& text) : s_(text) {}

  // The final continuation accepts only an end position at the end of the text, which makes this a
  // full match.
  bool full_match(const Hir& h) {
    return at(h, 0, [this](size_t j) { return j == s_.size(); });
  }

 private:
  using Cont = std::function<bool(size_t)>;

  // Continuation-passing matcher. It tries to match h starting at code point i and calls k with
  // each possible end position, returning true as soon as some k succeeds.
  bool at(const Hir& h, size_t i, const Cont& k) {
    switch (h.kind) {
      case HirKind::Empty: return k(i);
      // Literals compare code points exactly; only Class nodes consult a set.
      case HirKind::Literal: return i < s_.size() && s_[i] == h.code_point && k(i + 1);
      case HirKind::Class: return i < s_.size() && h.set.contains(s_[i]) && k(i + 1);
      case HirKind::Group: return at(h.children[0], i, k);
      case HirKind::Concat: return concat(h, 0, i, k);
      case HirKind::Alternation:
        for (const Hir& c : h.children) {
          if (at(c, i, k)) return true;
        }
        return false;
      case HirKind::Repetition: return repeat(h, 0, i, k);
      // The generated patterns have no other kinds of node, so reaching any other kind is itself a
      // failure.
      default: ADD_FAILURE() << "unexpected node " << h.to_string(); return false;
    }
  }

  // Matches the children left to right, passing each one's end position on as the next child's
  // start.
  bool concat(const Hir& h, size_t child, size_t i, const Cont& k) {
    if (child == h.children.size()) return k(i);
    return at(h.children[child], i, [&](size_t j) { return concat(h, child + 1, j, k); });
  }

  // count is the number of iterations matched so far; iterations below min are mandatory.
  bool repeat(const Hir& h, uint32_t count, size_t i, const Cont& k) {
    if (count < h.min) {
      return at(h.children[0], i, [&](size_t j) { return repeat(h, count + 1, j, k); });
    }
    // Once max is reached, no further iteration is tried, even if one could match.
    if (h.max && count == *h.max) return k(i);
    // Tries one more iteration first and falls back to stopping here. Only the boolean result of a
    // full match is compared, so the order affects speed, not the answer.
    return at(h.children[0], i,
              [&](size_t j) { return j > i && repeat(h, count + 1, j, k); }) ||
           k(i);
  }

  const std::vector<uint32_t>& s_;
};

TEST(RegexDifferentialTest, AgreesWithBacktrackingOverMultiByteCharacters) {
  const uint64_t seed = 77;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<std::string> alphabet = {"a", "b", "é", "😀"};
  PatternGenerator gen(alphabet, seed);
  // The exhaustive short strings (341 of them) are followed by 100 random strings of 5 to 10
  // characters, so longer inputs over the same alphabet are also covered.
  std::vector<std::string> inputs = all_strings(alphabet, 4);
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 100; ++i) {
    std::string s;
    for (size_t n = 5 + rng() % 6; n > 0; --n) s += alphabet[rng() % alphabet.size()];
    inputs.push_back(s);
  }
  int compiled = 0;
  for (int i = 0; i < 250; ++i) {
    // Here the (?i) prefix is part of the parsed text, so the tree matcher sees the same
    // case-folded tree that the compiler sees.
    const std::string pattern = (i % 5 == 4 ? "(?i)" : "") + gen.pattern();
    SCOPED_TRACE(pattern);
    auto hir = parse(pattern);
    // Every generated pattern must parse; only Regex::create may refuse, and then only on the
    // state limit.
    ASSERT_TRUE(hir) << hir.error().message();
    auto regex = Regex::create(pattern);
    if (!regex) {
      EXPECT_EQ(regex.error().kind(), RegexErrorKind::TooManyStates);
      continue;
    }
    ++compiled;
    for (const std::string& s : inputs) {
      ASSERT_EQ(regex->matches(s), TreeMatcher(code_points(s)).full_match(*hir))
          << "input \"" << s << "\"";
    }
  }
  EXPECT_GT(compiled, 200);
}

// The subset construction without byte classes or caches, over all 256
// bytes, numbering states in discovery order.
struct PlainDfa {
  std::vector<std::array<uint32_t, 256>> next;
  std::vector<bool> is_match;
};

// Reference construction: each DFA state is the ordered list of Match and Range instructions
// reached through Jump and Split, and row b of a state is the closure of pc + 1 for every Range
// containing b.
PlainDfa plain_determinize(const Program& program) {
  // seen[pc] == stamp marks pc as visited in the current closure. Since stamp is raised before
  // each closure and starts at 0, the zero-filled vector never needs clearing.
  std::vector<uint32_t> seen(program.size(), 0);
  uint32_t stamp = 0;
  std::function<void(uint32_t, std::vector<uint32_t>&)> visit = [&](uint32_t pc,
                                                                   std::vector<uint32_t>& out) {
    // This guard also ends Jump and Split cycles, such as the ones that loops over empty bodies
    // create.
    if (seen[pc] == stamp) return;
    seen[pc] = stamp;
    const Inst& inst = program[pc];
    if (inst.op == Op::Jump) {
      visit(inst.first, out);
    } else if (inst.op == Op::Split) {
      visit(inst.first, out);
      visit(inst.second, out);
    } else {
      // Match and Range are kept in the order that Split's first-then-second visiting reaches
      // them, so the key of a state depends on that order.
      out.push_back(pc);
    }
  };
  auto closure = [&](const std::vector<uint32_t>& starts) {
    std::vector<uint32_t> out;
    ++stamp;
    for (uint32_t pc : starts) visit(pc, out);
    return out;
  };
  PlainDfa dfa;
  // Maps each instruction list to its state number, assigned in the order lists are first seen.
  std::map<std::vector<uint32_t>, uint32_t> ids;
  std::vector<std::vector<uint32_t>> sets;
  auto id_of = [&](const std::vector<uint32_t>& set) {
    auto [it, inserted] = ids.emplace(set, static_cast<uint32_t>(sets.size()));
    if (inserted) sets.push_back(set);
    return it->second;
  };
  // The start state is the closure of instruction 0, so it gets number 0. An empty list, which is
  // the dead state, gets its number when first reached.
  id_of(closure({0}));
  // Stops after STATE_LIMIT + 1 rows. That is enough to show the limit is exceeded without
  // building an unbounded automaton.
  for (size_t s = 0; s < sets.size() && s <= STATE_LIMIT; ++s) {
    std::array<uint32_t, 256> row{};
    bool match = false;
    for (uint32_t pc : sets[s]) match |= program[pc].op == Op::Match;
    for (uint32_t b = 0; b < 256; ++b) {
      std::vector<uint32_t> starts;
      for (uint32_t pc : sets[s]) {
        const Inst& inst = program[pc];
        // A Range with low > high never contains b, so it never adds a successor.
        if (inst.op == Op::Range && inst.low <= b && b <= inst.high) starts.push_back(pc + 1);
      }
      // Every one of the 256 bytes gets a row entry; bytes that no Range accepts lead to the dead
      // state.
      row[b] = id_of(closure(starts));
    }
    dfa.next.push_back(row);
    dfa.is_match.push_back(match);
  }
  return dfa;
}

TEST(RegexDifferentialTest, ByteClassDeterminizerEqualsThePlainConstruction) {
  const uint64_t seed = 5;
  SCOPED_TRACE("seed " + std::to_string(seed));
  PatternGenerator gen({"a", "b", "é", "😀"}, seed);
  // Fixed patterns add a digit class, a case-insensitive non-ASCII range, a negated class and
  // dot-all, alongside the generated ones.
  std::vector<std::string> patterns = {"\\d+", "(?i)[α-ω]?x", "[^a]*é", "(?s).{2}"};
  for (int i = 0; i < 60; ++i) patterns.push_back(gen.pattern());
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    auto program = compile(*parse(pattern));
    ASSERT_TRUE(program);
    const PlainDfa plain = plain_determinize(*program);
    auto dfa = Dfa::build(*program);
    // Where the reference construction exceeds the limit, the real determinizer must refuse too.
    if (plain.next.size() > STATE_LIMIT || plain.is_match.size() > STATE_LIMIT) {
      EXPECT_FALSE(dfa);
      continue;
    }
    ASSERT_TRUE(dfa) << dfa.error().message();
    // State numbers must agree exactly, so both constructions must discover states in the same
    // order, not merely build equivalent automata.
    ASSERT_EQ(dfa->num_states(), plain.next.size());
    for (uint32_t s = 0; s < dfa->num_states(); ++s) {
      ASSERT_EQ(dfa->is_match(s), plain.is_match[s]) << "state " << s;
      for (uint32_t b = 0; b < 256; ++b) {
        ASSERT_EQ(dfa->next(s, static_cast<uint8_t>(b)), plain.next[s][b])
            << "state " << s << " byte " << b;
      }
    }
  }
}

}  // namespace
}  // namespace morvane::regex
