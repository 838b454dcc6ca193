/*
 * Turns UTF-8 pattern text into an Hir tree in one left-to-right pass, with recursion only for
 * nested bracket classes. Parser::run dispatches on each character: atoms go through add into the
 * current alternative of the top Frame on stack_, '(' pushes a Frame holding the flags to restore,
 * '|' finishes an alternative, and ')' pops the Frame into a group node. A repetition operator
 * takes the last item of the current alternative and wraps it. The shared flags_ are read by the
 * literal, class, dot and escape builders, so case folding and byte mode are settled as each node
 * is built. Node count and nesting depth are checked as nodes are made, so limits fail before the
 * tree grows.
 */
#include "morvane/regex/parser.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morvane/common/utf8.h"
#include "morvane/regex/unicode_tables.h"

namespace morvane::regex {
namespace {

// The flags in force at pos_. `(?flags:` and `(?flags)` change them, and close_group restores a
// saved copy. Unicode mode is on unless `-u` turns it off.
struct Flags {
  bool case_insensitive = false;
  bool dot_all = false;
  bool unicode = true;
};

// What one escape sequence stands for.
struct Escape {
  // `kind` selects the field that carries the result: `value` for CodePoint and Byte, `set` for
  // Set, and `assertion` for Assertion.
  enum class Kind { CodePoint, Byte, Set, Assertion } kind = Kind::CodePoint;
  uint32_t value = 0;
  CodePointSet set;
  AssertionKind assertion = AssertionKind::StartText;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns -1 for a non-hexadecimal character, and hex_escape reports that as an invalid digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Printable ASCII other than space, letters and digits, so `\#` and `\~` are literals. Letters and
// digits need their own escape cases, or they fall through to the backreference or
// unrecognized-escape errors.
bool is_escapable_punctuation(char c) {
  return c > 0x20 && c < 0x7F && !is_alpha(c) && !is_digit(c);
}

CodePointSet ascii_set(std::initializer_list<CodePointRange> ranges) {
  return CodePointSet(std::vector<CodePointRange>(ranges));
}

// Adds the other case of every ASCII letter (case-insensitivity without
// Unicode).
void add_ascii_case_folds(CodePointSet& set) {
  // The other cases are collected apart and pushed after the loop, so the contains checks see only
  // the original set. For example, {61} gains 41 and becomes {41 61}.
  std::vector<CodePointRange> extra;
  for (uint32_t c = 'A'; c <= 'Z'; ++c) {
    if (set.contains(c)) extra.push_back({c + 32, c + 32});
    if (set.contains(c + 32)) extra.push_back({c, c});
  }
  for (const CodePointRange& r : extra) set.push(r.first, r.last);
  set.canonicalize();
}

// Takes the bare name, with no brackets and no '^'; bracket handles negation. An unknown name
// gives nullopt, which bracket reports as an unrecognized POSIX class.
std::optional<CodePointSet> posix_class(std::string_view name) {
  if (name == "alnum") return ascii_set({{'0', '9'}, {'A', 'Z'}, {'a', 'z'}});
  if (name == "alpha") return ascii_set({{'A', 'Z'}, {'a', 'z'}});
  if (name == "ascii") return ascii_set({{0, 0x7F}});
  if (name == "blank") return ascii_set({{'\t', '\t'}, {' ', ' '}});
  if (name == "cntrl") return ascii_set({{0, 0x1F}, {0x7F, 0x7F}});
  if (name == "digit") return ascii_set({{'0', '9'}});
  if (name == "graph") return ascii_set({{'!', '~'}});
  if (name == "lower") return ascii_set({{'a', 'z'}});
  if (name == "print") return ascii_set({{' ', '~'}});
  if (name == "punct") return ascii_set({{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}});
  if (name == "space") return ascii_set({{'\t', '\r'}, {' ', ' '}});
  if (name == "upper") return ascii_set({{'A', 'Z'}});
  if (name == "word") return ascii_set({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}});
  if (name == "xdigit") return ascii_set({{'0', '9'}, {'A', 'F'}, {'a', 'f'}});
  return std::nullopt;
}

// \d \s \w (lower case) or their negations (upper case). Without Unicode
// they are ASCII and negate within bytes.
CodePointSet perl_class(char letter, bool unicode) {
  // Setting bit 0x20 lower-cases an ASCII letter, for example 'D' (0x44) becomes 'd' (0x64). An
  // upper-case letter is therefore the negated form.
  const char lower = static_cast<char>(letter | 0x20);
  CodePointSet set;
  if (unicode) {
    set = lower == 'd' ? perl_digit() : lower == 's' ? perl_space() : perl_word();
  } else {
    set = lower == 'd'   ? ascii_set({{'0', '9'}})
          : lower == 's' ? ascii_set({{'\t', '\r'}, {' ', ' '}})
                         : ascii_set({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}});
  }
  // The complement is taken within all scalar values, or within bytes without Unicode. So
  // `(?-u)\D` gives 0-2F 3A-FF, which make_class turns into a byte class because it reaches above
  // 0x7F.
  if (letter != lower) set.negate(unicode ? MAX_SCALAR : 0xFF);
  return set;
}

class Parser {
 public:
  explicit Parser(std::string_view pattern) : p_(pattern) {}

  // The pattern is validated first so next_char can decode without bounds or continuation checks.
  // On failure the offset is the length of the valid prefix. The bottom Frame stands for the whole
  // pattern and is never popped by close_group.
  Result<Hir, RegexError> run() {
    if (!is_valid_utf8(p_)) return error("invalid UTF-8", valid_utf8_prefix(p_));
    stack_.push_back(Frame{});
    while (pos_ < p_.size()) {
      const char c = p_[pos_];
      switch (c) {
        case '(': MORVANE_TRY(open_group()); break;
        case ')': MORVANE_TRY(close_group()); break;
        // Ends the current alternative of the innermost open group only, and adds no node. "a|b|"
        // leaves an Empty third branch.
        case '|':
          finish_branch(stack_.back());
          ++pos_;
          break;
        case '*':
        case '+':
        case '?':
        // '{' always starts a counted repetition, so "a{" is an error. A lone '}' reaches the
        // default case as a literal.
        case '{': MORVANE_TRY(repetition()); break;
        case '[': {
          MORVANE_ASSIGN_OR_RETURN(Hir h, bracket_class());
          MORVANE_TRY(add(std::move(h)));
          break;
        }
        case '.':
          ++pos_;
          MORVANE_TRY(add(dot()));
          break;
        case '^':
          ++pos_;
          MORVANE_TRY(add(Hir::zero_width(AssertionKind::StartLine)));
          break;
        case '$':
          ++pos_;
          MORVANE_TRY(add(Hir::zero_width(AssertionKind::EndLine)));
          break;
        case '\\': {
          MORVANE_ASSIGN_OR_RETURN(Escape e, escape(false));
          MORVANE_TRY(add(from_escape(std::move(e))));
          break;
        }
        // Everything not special, including ']' and '}', is one literal. next_char consumes all
        // bytes of a multi-byte character.
        default: MORVANE_TRY(add(literal(next_char()))); break;
      }
    }
    // Any Frame left above the bottom one is unclosed. The innermost one is reported: in "a(b(c)"
    // the inner group closed, so the offset is 1.
    if (stack_.size() > 1) return error("unclosed group", stack_.back().open_offset);
    Frame& top = stack_.back();
    finish_branch(top);
    // One branch yields the branch itself, and no items yield Empty, so the empty pattern parses
    // to "empty".
    return Hir::alternation(std::move(top.branches));
  }

 private:
  // An open group (or the whole pattern, at the bottom of the stack).
  struct Frame {
    // Each finished alternative is one concat node, built by finish_branch.
    std::vector<Hir> branches;  // finished alternatives
    std::vector<Hir> items;     // the alternative being read
    // Saved before this group's own flags are parsed, so close_group restores the flags that were
    // in force outside the group.
    Flags outer_flags;          // restored when the group closes
    std::optional<uint32_t> capture_index;
    std::optional<std::string> name;
    // Offset of this group's '(', used for the unclosed-group error.
    size_t open_offset = 0;
  };

  static Err<RegexError> error(std::string_view problem, size_t offset) {
    return Err(RegexError::syntax(problem, offset));
  }

  std::vector<Hir>& items() { return stack_.back().items; }

  // Appends a node to the current alternative. Every literal or class
  // compiles to at least one instruction, so a tree with more nodes than the
  // program may have instructions is refused here, before it takes memory
  // in proportion to an arbitrarily long pattern.
  Result<void, RegexError> add(Hir h) {
    // Counts every node added, including group and repetition wrappers. The count is never
    // decremented, so it bounds the whole pattern's tree, not only what is still open.
    if (++num_nodes_ > MAX_SYNTAX_NODES) return Err(RegexError::compiled_too_big());
    items().push_back(std::move(h));
    return Ok();
  }

  static void finish_branch(Frame& frame) {
    // A concat of no items is Empty and one item is the item itself. The clear leaves the
    // moved-from vector in a known empty state for the next alternative.
    frame.branches.push_back(Hir::concat(std::move(frame.items)));
    frame.items.clear();
  }

  bool at_end() const { return pos_ >= p_.size(); }
  // False past the end, so lookahead never reads out of bounds.
  bool peek_is(char c, size_t ahead = 0) const {
    return pos_ + ahead < p_.size() && p_[pos_ + ahead] == c;
  }

  // Decodes the (valid UTF-8) character at pos_ and moves past it.
  uint32_t next_char() {
    const auto b0 = static_cast<uint8_t>(p_[pos_]);
    // The lead byte gives the length, and run's validation guarantees the continuation bytes
    // exist. For "é" (C3 A9): len 2, cp = C3 & 1F = 3, then (3 << 6) | (A9 & 3F) = E9.
    size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    uint32_t cp = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<uint8_t>(p_[pos_ + i]) & 0x3F);
    pos_ += len;
    return cp;
  }

  // A class node for `set`, folded for case-insensitivity first.
  Hir make_class(CodePointSet set) const {
    // Folding comes first so the byte-class test sees the folded set. ASCII-only sets stay
    // ordinary classes even without Unicode, as `(?-u)\w` does.
    if (flags_.case_insensitive) fold(set);
    if (!flags_.unicode && !set.empty() && set.max() > 0x7F) return Hir::byte_class(std::move(set));
    return Hir::cls(std::move(set));
  }

  void fold(CodePointSet& set) const {
    if (flags_.unicode) {
      add_simple_case_folds(set);
    } else {
      add_ascii_case_folds(set);
    }
  }

  Hir literal(uint32_t cp) const {
    // A case-insensitive literal becomes the set of its foldings. If that set is still one code
    // point (as for '1'), the literal is kept; otherwise it becomes a class, for example 'k' gives
    // 4B 6B 212A.
    if (!flags_.case_insensitive) return Hir::literal(cp);
    CodePointSet set = CodePointSet::single(cp);
    fold(set);
    if (set.ranges().size() == 1 && set.ranges()[0].first == set.ranges()[0].last) {
      return Hir::literal(cp);
    }
    return Hir::cls(std::move(set));
  }

  Hir dot() const {
    if (flags_.unicode) {
      // Without `s` only newline (0xA) is left out. In Unicode mode the surrogates are removed so
      // the class holds scalar values only.
      CodePointSet set =
          flags_.dot_all ? CodePointSet({{0, MAX_SCALAR}}) : CodePointSet({{0, 9}, {11, MAX_SCALAR}});
      set.remove_surrogates();
      return Hir::cls(std::move(set));
    }
    // Without Unicode, dot is a byte class over 0..FF.
    return Hir::byte_class(flags_.dot_all ? CodePointSet({{0, 0xFF}})
                                          : CodePointSet({{0, 9}, {11, 0xFF}}));
  }

  Hir from_escape(Escape e) const {
    switch (e.kind) {
      case Escape::Kind::CodePoint: return literal(e.value);
      case Escape::Kind::Byte: return Hir::byte_literal(static_cast<uint8_t>(e.value));
      case Escape::Kind::Set: return make_class(std::move(e.set));
      case Escape::Kind::Assertion: return Hir::zero_width(e.assertion);
    }
    return Hir::empty();
  }

  // Order matters in the chain below: `(?P<` and `(?<` name a group unless `<` is followed by '='
  // or '!', which are look-behind. Plain `(?=` and `(?!` are refused as look-around, and anything
  // else is read as flags.
  Result<void, RegexError> open_group() {
    const size_t start = pos_;
    ++pos_;
    Frame frame;
    frame.open_offset = start;
    frame.outer_flags = flags_;
    if (peek_is('?')) {
      ++pos_;
      if (peek_is('P') && peek_is('<', 1)) {
        pos_ += 2;
        MORVANE_TRY(group_name(frame));
      } else if (peek_is('<') && !peek_is('=', 1) && !peek_is('!', 1)) {
        ++pos_;
        MORVANE_TRY(group_name(frame));
      } else if (peek_is(':')) {
        ++pos_;
      } else if (peek_is('=') || peek_is('!') || peek_is('<')) {
        return error("look-around is not supported", start);
      } else {
        MORVANE_ASSIGN_OR_RETURN(Flags flags, parse_flags(start));
        // `(?flags)` pushes no Frame, so the flags last until the enclosing group closes and its
        // outer_flags are restored. This is why "((?i)a)a" folds only the first 'a'.
        if (peek_is(')')) {
          // `(?flags)`: applies to the rest of the enclosing group.
          ++pos_;
          flags_ = flags;
          return Ok();
        }
        // parse_flags stops only at ':' or ')', and ')' was handled above, so this is ':'.
        ++pos_;  // ':'
        // Set after outer_flags were saved into the frame, so these flags end when this group
        // closes.
        flags_ = flags;
      }
    } else {
      // Capturing groups are numbered in the order their '(' appear. group_name numbers named
      // groups from the same counter.
      frame.capture_index = next_capture_++;
    }
    // stack_ includes the bottom Frame, so this refuses the 251st open group: 250 '(' parse, and a
    // 251st fails at its offset, 250.
    if (stack_.size() > NEST_LIMIT) return nest_error(start);
    stack_.push_back(std::move(frame));
    return Ok();
  }

  Result<void, RegexError> group_name(Frame& frame) {
    const size_t start = pos_;
    while (!at_end() && p_[pos_] != '>') {
      const char c = p_[pos_];
      // The first character must be a letter or '_'; digits are allowed only after it, so
      // "(?P<1a>" fails at offset 4.
      const bool ok = is_alpha(c) || c == '_' || (pos_ > start && is_digit(c));
      if (!ok) return error("invalid capture group name", pos_);
      ++pos_;
    }
    if (at_end()) return error("unclosed capture group name", start);
    if (pos_ == start) return error("empty capture group name", start);
    std::string name(p_.substr(start, pos_ - start));
    ++pos_;  // '>'
    // names_ spans the whole pattern, so a name reused in a different group is refused at the
    // offset of its first character.
    if (!names_.insert(name).second) return error("duplicate capture group name", start);
    frame.capture_index = next_capture_++;
    frame.name = std::move(name);
    return Ok();
  }

  // Reads flag letters up to ':' or ')' (left unread).
  Result<Flags, RegexError> parse_flags(size_t group_start) {
    // Starts from the current flags, so letters not named keep their present values. After '-',
    // each letter turns its flag off.
    Flags flags = flags_;
    bool negated = false;
    bool any = false;
    bool dangling = false;
    while (true) {
      if (at_end()) return error("unclosed group", group_start);
      const char c = p_[pos_];
      if (c == ':' || c == ')') break;
      if (c == '-') {
        // `dangling` marks a '-' with no letter after it, and `any` requires at least one letter.
        // "(?i-)" therefore fails at pos_ - 1 = 3, the '-'.
        if (negated) return error("repeated negation in flags", pos_);
        negated = true;
        dangling = true;
        ++pos_;
        continue;
      }
      if (c == 'i') {
        flags.case_insensitive = !negated;
      } else if (c == 's') {
        flags.dot_all = !negated;
      } else if (c == 'u') {
        flags.unicode = !negated;
      } else if (is_alpha(c)) {
        return error(std::string("unsupported flag '") + c + "'", pos_);
      } else {
        return error("unexpected character in flags", pos_);
      }
      any = true;
      dangling = false;
      ++pos_;
    }
    if (dangling) return error("flag negation without a flag", pos_ - 1);
    if (!any) return error("empty flag group", group_start);
    return flags;
  }

  Result<void, RegexError> close_group() {
    // Only the bottom Frame is left, so this ')' has no matching '('.
    if (stack_.size() == 1) return error("unopened group", pos_);
    const size_t close = pos_;
    ++pos_;
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    finish_branch(frame);
    Hir group = Hir::group(Hir::alternation(std::move(frame.branches)), frame.capture_index,
                           std::move(frame.name));
    // Per the field's meaning, nest counts this group plus the groups and repetitions stacked
    // below it. A group around 250 stacked stars is therefore refused at its ')', even though each
    // star passed.
    if (group.nest > NEST_LIMIT) return nest_error(close);
    // Restored only after the group succeeded. The group node is added to the enclosing Frame's
    // alternative.
    flags_ = frame.outer_flags;
    return add(std::move(group));
  }

  Err<RegexError> nest_error(size_t offset) const {
    return error("nesting limit of " + std::to_string(NEST_LIMIT) + " exceeded", offset);
  }

  Result<void, RegexError> repetition() {
    const size_t start = pos_;
    uint32_t min = 0;
    std::optional<uint32_t> max;
    const char op = p_[pos_];
    if (op == '{') {
      MORVANE_TRY(counted(min, max));
    } else {
      ++pos_;
      if (op == '+') min = 1;
      // '*' is {0,} (max unbounded), '+' is {1,} and '?' is {0,1}.
      if (op == '?') max = 1;
    }
    // Checked after the operator or its braces are read. The current alternative is empty at the
    // start, after '|' and right after '(' or `(?i)`, so "(?i)*" fails at 4.
    if (items().empty()) return error("repetition operator missing expression", start);
    bool greedy = true;
    // A '?' right after the operator makes it lazy. The node is kept for the compiler to decide
    // on.
    if (peek_is('?')) {
      greedy = false;
      ++pos_;
    }
    Hir child = std::move(items().back());
    items().pop_back();
    // Stacked operators nest, so "a" followed by 251 stars fails at the 251st star, offset 251.
    if (child.nest + 1 > NEST_LIMIT) return nest_error(start);
    return add(Hir::repetition(std::move(child), min, max, greedy));
  }

  // `{n}`, `{n,}` or `{n,m}` at pos_.
  Result<void, RegexError> counted(uint32_t& min, std::optional<uint32_t>& max) {
    const size_t start = pos_;
    ++pos_;
    // A minimum is required, so "{,3}" fails in decimal at the ','.
    MORVANE_ASSIGN_OR_RETURN(min, decimal(start));
    if (peek_is(',')) {
      ++pos_;
      if (!peek_is('}')) {
        MORVANE_ASSIGN_OR_RETURN(uint32_t m, decimal(start));
        max = m;
      }
    } else {
      // `{n}` means exactly n, so max = min; `{n,}` leaves max empty, which is unbounded.
      max = min;
    }
    if (at_end()) return error("unclosed counted repetition", start);
    if (!peek_is('}')) return error("invalid counted repetition", pos_);
    ++pos_;
    // Checked only after the closing '}' is read, with the offset of '{'; for example "a{3,2}"
    // gives offset 1.
    if (max && *max < min) return error("invalid counted repetition range", start);
    return Ok();
  }

  Result<uint32_t, RegexError> decimal(size_t rep_start) {
    if (at_end()) return error("unclosed counted repetition", rep_start);
    if (!is_digit(p_[pos_])) return error("invalid counted repetition", pos_);
    const size_t start = pos_;
    uint64_t value = 0;
    while (!at_end() && is_digit(p_[pos_])) {
      // The limit is checked after each digit, so a 64-bit value never exceeds 10010 and cannot
      // overflow on long digit runs. The error offset is where the number starts.
      value = value * 10 + static_cast<uint64_t>(p_[pos_] - '0');
      if (value > REPETITION_LIMIT) {
        return error("repetition count exceeds the limit of " + std::to_string(REPETITION_LIMIT),
                     start);
      }
      ++pos_;
    }
    return static_cast<uint32_t>(value);
  }

  // The escape at pos_ ('\\'). Inside brackets assertions are refused.
  Result<Escape, RegexError> escape(bool in_class) {
    const size_t start = pos_;
    ++pos_;
    if (at_end()) return error("incomplete escape sequence", start);
    const char c = p_[pos_];
    Escape e;
    // Sets kind and value and returns a copy of e, for the simple single-character cases.
    auto code_point = [&e](uint32_t v) {
      e.kind = Escape::Kind::CodePoint;
      e.value = v;
      return e;
    };
    switch (c) {
      case 'n': ++pos_; return code_point('\n');
      case 't': ++pos_; return code_point('\t');
      case 'r': ++pos_; return code_point('\r');
      case 'f': ++pos_; return code_point('\f');
      case 'v': ++pos_; return code_point('\v');
      case 'a': ++pos_; return code_point(0x07);
      case 'x':
      case 'u':
      case 'U': {
        ++pos_;
        const size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        MORVANE_ASSIGN_OR_RETURN(uint32_t v, hex_escape(start, digits));
        if (!flags_.unicode && c == 'x' && v >= 0x80 && v <= 0xFF) {
          e.kind = Escape::Kind::Byte;
          e.value = v;
          return e;
        }
        if (v > MAX_SCALAR || (v >= SURROGATE_FIRST && v <= SURROGATE_LAST)) {
          return error("invalid Unicode scalar value", start);
        }
        return code_point(v);
      }
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W':
        ++pos_;
        e.kind = Escape::Kind::Set;
        e.set = perl_class(c, flags_.unicode);
        return e;
      case 'p':
      case 'P': return property_escape(start, c == 'P');
      case 'A':
      case 'z':
      case 'b':
      case 'B':
        if (in_class) return error("assertion escape in a character class", start);
        ++pos_;
        e.kind = Escape::Kind::Assertion;
        e.assertion = c == 'A'   ? AssertionKind::StartText
                      : c == 'z' ? AssertionKind::EndText
                      : c == 'b' ? AssertionKind::WordBoundary
                                 : AssertionKind::NotWordBoundary;
        return e;
      default: break;
    }
    // Checked after the letter cases. A digit here would be backreference syntax, which is
    // refused.
    if (is_digit(c)) return error("backreferences are not supported", start);
    if (is_escapable_punctuation(c)) {
      ++pos_;
      // The punctuation character's own ASCII code, for example `\.` gives 2E.
      return code_point(static_cast<uint8_t>(c));
    }
    return error("unrecognized escape sequence", start);
  }

  // The digits after \x, \u or \U: `{H..}` (1 to 8 digits) or exactly
  // `digits` digits.
  Result<uint32_t, RegexError> hex_escape(size_t start, size_t digits) {
    uint32_t v = 0;
    if (peek_is('{')) {
      ++pos_;
      size_t n = 0;
      // The digit count is checked before each shift, so at most 8 digits (32 bits) enter v and it
      // cannot overflow. The ninth digit fails with the escape's offset.
      while (!at_end() && p_[pos_] != '}') {
        const int h = hex_value(p_[pos_]);
        if (h < 0) return error("invalid hexadecimal digit", pos_);
        if (++n > 8) return error("hexadecimal escape too long", start);
        v = v * 16 + static_cast<uint32_t>(h);
        ++pos_;
      }
      if (at_end()) return error("unclosed hexadecimal escape", start);
      if (n == 0) return error("empty hexadecimal escape", start);
      ++pos_;
      return v;
    }
    // Exactly `digits` digits, so "\x4" is incomplete and "\x411" is \x41 followed by the literal
    // '1'.
    for (size_t i = 0; i < digits; ++i) {
      if (at_end()) return error("incomplete hexadecimal escape", start);
      const int h = hex_value(p_[pos_]);
      if (h < 0) return error("invalid hexadecimal digit", pos_);
      v = v * 16 + static_cast<uint32_t>(h);
      ++pos_;
    }
    return v;
  }

  // \pX, \p{Name}, \p{^Name} and the \P forms (pos_ on 'p' or 'P').
  Result<Escape, RegexError> property_escape(size_t start, bool negated) {
    ++pos_;
    if (!flags_.unicode) return error("Unicode property class in non-Unicode mode", start);
    if (at_end()) return error("incomplete escape sequence", start);
    std::string_view name;
    if (peek_is('{')) {
      const size_t name_start = pos_ + 1;
      // The name runs to the first '}' with no checks on its characters. "\p{[a-z]}" therefore
      // fails as an unrecognized name, not as a syntax error.
      const size_t close = p_.find('}', name_start);
      if (close == std::string_view::npos) return error("unclosed Unicode property class", start);
      name = p_.substr(name_start, close - name_start);
      pos_ = close + 1;
      if (!name.empty() && name[0] == '^') {
        // '^' flips the negation, so `\P{^Greek}` means Greek.
        negated = !negated;
        name.remove_prefix(1);
      }
    } else {
      // The short form takes exactly one ASCII letter, as in `\pL`.
      if (!is_alpha(p_[pos_])) return error("invalid Unicode property class", start);
      name = p_.substr(pos_, 1);
      ++pos_;
    }
    std::optional<CodePointSet> set = unicode_property(name);
    if (!set) return error("unrecognized Unicode property name", start);
    // Folding comes before negation, so `(?i)\p{Lu}` includes lower-case letters. A negated
    // property is the complement of the folded set.
    if (flags_.case_insensitive) fold(*set);
    if (negated) set->negate(MAX_SCALAR);
    Escape e;
    e.kind = Escape::Kind::Set;
    e.set = std::move(*set);
    return e;
  }

  Result<Hir, RegexError> bracket_class() {
    // Depth starts at stack_.size() (1 at top level), so bracket nesting adds to group nesting. A
    // 251st nested '[' fails at offset 250.
    MORVANE_ASSIGN_OR_RETURN(CodePointSet set, bracket(static_cast<uint32_t>(stack_.size())));
    return make_class(std::move(set));
  }

  // A bracket class at pos_ ('['), nested `depth` deep; folding is left to
  // the caller, negation is done here.
  Result<CodePointSet, RegexError> bracket(uint32_t depth) {
    const size_t start = pos_;
    if (depth > NEST_LIMIT) return nest_error(start);
    ++pos_;
    bool negated = false;
    if (peek_is('^')) {
      negated = true;
      ++pos_;
    }
    CodePointSet set;
    // ']' as the first item, even after '^', is a literal, so "[]a]" holds 5D and 61, and "[]" is
    // unclosed.
    bool first = true;
    while (true) {
      if (at_end()) return error("unclosed character class", start);
      const char c = p_[pos_];
      if (c == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (c == '[') {
        if (peek_is(':', 1)) {
          // If no ":]" follows, the '[' falls through to a nested bracket class below.
          const size_t close = p_.find(":]", pos_ + 2);
          if (close != std::string_view::npos) {
            const std::string_view name = p_.substr(pos_ + 2, close - pos_ - 2);
            const bool posix_negated = !name.empty() && name[0] == '^';
            std::optional<CodePointSet> posix = posix_class(name.substr(posix_negated ? 1 : 0));
            if (!posix) return error("unrecognized POSIX class", pos_);
            // The POSIX set is negated within its own range before being merged, independently of
            // the outer '^'.
            if (posix_negated) posix->negate(flags_.unicode ? MAX_SCALAR : 0xFF);
            set.add_all(*posix);
            pos_ = close + 2;
            continue;
          }
        }
        MORVANE_ASSIGN_OR_RETURN(CodePointSet inner, bracket(depth + 1));
        set.add_all(inner);
        continue;
      }
      // Doubled "&&", "--" or "~~" would be set-operation syntax, which is refused.
      if ((c == '&' || c == '-' || c == '~') && peek_is(c, 1)) {
        return error("character class set operations are not supported", pos_);
      }
      const size_t item_start = pos_;
      MORVANE_ASSIGN_OR_RETURN(std::optional<uint32_t> low, class_item(set));
      // A class escape such as `\d` cannot start a range, so parsing moves to the next item.
      if (!low) continue;  // a class escape, already added
      // '-' forms a range only when something other than ']' follows. "[a-]" and "[-a]" both hold
      // a literal '-'.
      if (peek_is('-') && pos_ + 1 < p_.size() && p_[pos_ + 1] != ']') {
        ++pos_;
        if (peek_is('[')) return error("invalid character class range", item_start);
        MORVANE_ASSIGN_OR_RETURN(std::optional<uint32_t> high, class_item(set));
        // The upper end must be a single code point no smaller than the lower end. Both "[z-a]"
        // and "[a-\d]" fail at the range's first item.
        if (!high || *high < *low) return error("invalid character class range", item_start);
        set.push(*low, *high);
      } else {
        set.push(*low, *low);
      }
      set.canonicalize();
    }
    set.canonicalize();
    if (negated) {
      // Folding comes before negation so "(?i)[^a]" excludes both 'a' and 'A'. A non-negated set
      // is folded later by make_class.
      if (flags_.case_insensitive) fold(set);
      set.negate(flags_.unicode ? MAX_SCALAR : 0xFF);
    }
    return set;
  }

  // One bracket item at pos_: a single code point (returned) or a class
  // escape (added to `set`, nothing returned).
  Result<std::optional<uint32_t>, RegexError> class_item(CodePointSet& set) {
    const size_t start = pos_;
    if (p_[pos_] == '\\') {
      MORVANE_ASSIGN_OR_RETURN(Escape e, escape(true));
      if (e.kind == Escape::Kind::Set) {
        set.add_all(e.set);
        return std::optional<uint32_t>();
      }
      // CodePoint and Byte escapes both return their value. Assertions never reach here because
      // escape(true) refuses them.
      return std::optional<uint32_t>(e.value);
    }
    const uint32_t cp = next_char();
    // Without Unicode, a non-ASCII literal in a class is refused; only \x escapes can name bytes
    // above 0x7F.
    if (!flags_.unicode && cp > 0x7F) return error("non-ASCII character in a byte class", start);
    return std::optional<uint32_t>(cp);
  }

  // A view of the caller's pattern, which must outlive the Parser; parse keeps it alive by running
  // the Parser within one expression.
  std::string_view p_;
  size_t pos_ = 0;
  Flags flags_;
  // Numbering starts at 1, so index 0 is never given to a group.
  uint32_t next_capture_ = 1;
  size_t num_nodes_ = 0;
  std::set<std::string> names_;
  // Innermost open group last. run pushes the bottom Frame before reading anything.
  std::vector<Frame> stack_;
};

}  // namespace

// A fresh Parser per call, so no state carries over between calls.
Result<Hir, RegexError> parse(std::string_view pattern) { return Parser(pattern).run(); }

}  // namespace morvane::regex
