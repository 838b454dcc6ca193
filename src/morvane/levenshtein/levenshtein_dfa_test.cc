// The automata against the reference edit distances: hand-checked cases,
// seeded random differential runs over several alphabets, malformed UTF-8,
// long texts, and the promise that may_match is false exactly where no match
// is reachable.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "morvane/levenshtein/builder_cache.h"
#include "morvane/levenshtein/levenshtein_dfa.h"
#include "morvane/levenshtein/reference_distance.h"

namespace morvane::levenshtein {
namespace {

using testing::reference_distance;
using testing::reference_prefix_distance;
using testing::reference_shortest_prefix_distance;
using testing::to_u32;
using testing::to_utf8;

// One builder setting: the maximum distance, and whether swapping adjacent characters costs one
// edit.
struct Config {
  uint8_t distance;
  bool transposition;
};

// Every distance from 0 to 2 with both transposition rules, built once on first use.
const std::vector<Config>& all_configs() {
  static const std::vector<Config> configs = {{0, false}, {0, true}, {1, false},
                                              {1, true},  {2, false}, {2, true}};
  return configs;
}

// Label for SCOPED_TRACE; distance 1 without transposition in prefix mode gives "distance 1 swap=2
// prefix".
std::string describe(const Config& c, bool prefix) {
  return "distance " + std::to_string(c.distance) +
         (c.transposition ? " swap=1" : " swap=2") + (prefix ? " prefix" : " whole");
}

TEST(LevenshteinDfaTest, HandCheckedCases) {
  struct Row {
    const char* name;
    std::string text;
    std::string candidate;
    Config config;
    bool prefix;
    int expected;  // distance, or -1 for no match
  };
  // Literals such as "\xF0\x9F\x98\x80" "a" are split in two because a hex escape would otherwise
  // swallow a following hex-digit letter.
  const std::vector<Row> rows = {
      {"identical", "abc", "abc", {0, false}, false, 0},
      {"one substitution at distance 0", "abc", "abd", {0, false}, false, -1},
      {"swap costs one", "abc", "acb", {1, true}, false, 1},
      {"swap costs two", "abc", "acb", {1, false}, false, -1},
      {"swap as two edits", "abc", "acb", {2, false}, false, 2},
      // ca -> ac -> abc would be 2, but a swapped pair is not edited again.
      {"no edit inside a swap", "ca", "abc", {2, true}, false, -1},
      {"accented letter is one character", "e", "\xC3\xA9", {1, false}, false, 1},
      {"emoji is one character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", {1, false}, false, 1},
      {"emoji differs at distance 0", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", {0, true}, false, -1},
      {"emoji swapped with a letter", "a\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" "a", {1, true}, false, 1},
      {"empty text, empty candidate", "", "", {0, false}, false, 0},
      {"empty text, two insertions", "", "ab", {2, false}, false, 2},
      {"empty text, three insertions", "", "abc", {2, true}, false, -1},
      {"empty candidate, two deletions", "ab", "", {2, false}, false, 2},
      {"empty candidate, three deletions", "abc", "", {2, false}, false, -1},
      {"prefix exact then anything", "abc", "abcdef", {0, false}, true, 0},
      {"prefix with a substitution", "abc", "abxdef", {1, false}, true, 1},
      {"prefix too far", "abc", "xyzabc", {2, true}, true, -1},
      {"prefix of empty text", "", "anything", {0, false}, true, 0},
      {"prefix needs the whole text", "abcd", "abc", {0, false}, true, -1},
      {"prefix then emoji", "ab", "ab\xF0\x9F\x98\x80", {0, false}, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto& builder = levenshtein_builder(row.config.distance, row.config.transposition);
    const LevenshteinDfa dfa =
        row.prefix ? builder.build_prefix_dfa(row.text) : builder.build_dfa(row.text);
    const auto state = dfa.eval(row.candidate);
    // The verdict is checked for every row, so rows with -1 test rejection.
    EXPECT_EQ(dfa.is_match(state), row.expected >= 0);
    if (row.expected >= 0) {
      // distance() is nullopt off a match, so comparing with an engaged optional also checks that
      // a value is present.
      EXPECT_EQ(dfa.distance(state), std::optional<uint8_t>(row.expected));
    }
  }
}

// Random words over an alphabet and random edits of them, so that accepted
// and rejected candidates are both common.
class WordGenerator {
 public:
  // A fixed seed yields the same words and edits, so a failure reproduces from the traced seed.
  WordGenerator(uint64_t seed, std::u32string alphabet) : rng_(seed), alphabet_(std::move(alphabet)) {}

  // The length is drawn from 0 to max_len; the filler U'a' is then overwritten with random
  // letters.
  std::u32string word(size_t max_len) {
    std::u32string w(rng_() % (max_len + 1), U'a');
    for (char32_t& c : w) c = letter();
    return w;
  }

  // The edit count is drawn from 0 to max_edits. A deletion or substitution on an empty word, or a
  // swap at the last position, changes nothing, and a substitution may redraw the same letter, so
  // the true distance can be below the count.
  std::u32string edited(std::u32string w, int max_edits) {
    const int edits = static_cast<int>(rng_() % (max_edits + 1));
    for (int i = 0; i < edits; ++i) {
      // The position is drawn before the edit kind; it is 0 on an empty word, where only insertion
      // changes anything.
      const size_t at = w.empty() ? 0 : rng_() % w.size();
      switch (rng_() % 4) {
        // An insertion draws its own position from 0 to size, so it can also append.
        case 0: w.insert(w.begin() + static_cast<ptrdiff_t>(rng_() % (w.size() + 1)), letter()); break;
        case 1: if (!w.empty()) w.erase(at, 1); break;
        case 2: if (!w.empty()) w[at] = letter(); break;
        default: if (at + 1 < w.size()) std::swap(w[at], w[at + 1]); break;
      }
    }
    return w;
  }

  // Raw draw for choices outside words, such as picking a config.
  uint64_t next() { return rng_(); }

 private:
  // The alphabet must not be empty, or the modulo divides by zero.
  char32_t letter() { return alphabet_[rng_() % alphabet_.size()]; }

  std::mt19937_64 rng_;
  std::u32string alphabet_;
};

struct Alphabet {
  const char* name;
  std::u32string letters;
};

// The letters encode as one, two, three and four UTF-8 bytes, so the automata are driven through
// every character length.
const std::vector<Alphabet>& alphabets() {
  static const std::vector<Alphabet> all = {
      {"ascii", U"abcd"},
      {"accented", U"ae\u00E9\u00FC\u00F1"},
      {"emoji", U"a\U0001F600\U0001F601\U0001F389\u00E9"},
      {"mixed", U"ab\u00F1\U0001F600\u4E2D"},
  };
  return all;
}

TEST(LevenshteinDfaTest, MatchesReferenceDistanceOnRandomWords) {
  constexpr uint64_t SEED = 20261215;
  SCOPED_TRACE("seed " + std::to_string(SEED));
  // accepted counts whole-mode matches only; checked counts candidate and config pairs.
  size_t accepted = 0;
  size_t checked = 0;
  for (const Alphabet& alphabet : alphabets()) {
    SCOPED_TRACE(alphabet.name);
    // Each alphabet restarts from the same seed.
    WordGenerator gen(SEED, alphabet.letters);
    // There are 60 texts of up to 7 letters, each with 40 candidates: 25 edits within 3, 5
    // unrelated words of up to 9 letters and 10 edited texts with a tail.
    for (int t = 0; t < 60; ++t) {
      const std::u32string text = gen.word(7);
      std::vector<std::u32string> candidates;
      for (int i = 0; i < 25; ++i) candidates.push_back(gen.edited(text, 3));
      for (int i = 0; i < 5; ++i) candidates.push_back(gen.word(9));
      // Prefix-mode candidates: an edited text followed by anything.
      for (int i = 0; i < 10; ++i) candidates.push_back(gen.edited(text, 3) + gen.word(4));
      for (const Config& config : all_configs()) {
        const auto& builder = levenshtein_builder(config.distance, config.transposition);
        const LevenshteinDfa whole = builder.build_dfa(to_utf8(text));
        const LevenshteinDfa prefix = builder.build_prefix_dfa(to_utf8(text));
        for (const std::u32string& candidate : candidates) {
          const std::string bytes = to_utf8(candidate);
          SCOPED_TRACE(describe(config, false) + " text '" + to_utf8(text) + "' candidate '" +
                       bytes + "'");
          const uint32_t d = reference_distance(text, candidate, config.transposition);
          const auto state = whole.eval(bytes);
          ASSERT_EQ(whole.is_match(state), d <= config.distance);
          if (d <= config.distance) {
            ASSERT_EQ(whole.distance(state), std::optional<uint8_t>(d));
            ++accepted;
          }
          // Prefix mode is judged against the reference prefix distance instead of the
          // whole-string one.
          const uint32_t pd = reference_prefix_distance(text, candidate, config.transposition);
          const auto prefix_state = prefix.eval(bytes);
          ASSERT_EQ(prefix.is_match(prefix_state), pd <= config.distance) << "prefix mode";
          if (pd <= config.distance) {
            // The distance reported is that of the shortest accepted prefix.
            ASSERT_EQ(prefix.distance(prefix_state),
                      std::optional<uint8_t>(reference_shortest_prefix_distance(
                          text, candidate, config.transposition, config.distance)));
          }
          ++checked;
        }
      }
    }
  }
  // The edits must make both verdicts common, or the comparison says little.
  EXPECT_GT(accepted, checked / 5);
  EXPECT_LT(accepted, checked * 4 / 5);
}

// Splices each malformed snippet into an edited word at every boundary, in both modes. No input
// holding a malformed sequence may match, even after a prefix-mode sink has accepted.
TEST(LevenshteinDfaTest, MalformedUtf8NeverMatches) {
  struct Snippet {
    const char* name;
    std::string bytes;
  };
  const std::vector<Snippet> snippets = {
      {"stray continuation", "\x80"},
      {"truncated two-byte", "\xC3"},
      {"truncated four-byte", "\xF0\x9F\x98"},
      {"overlong two-byte", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x83\xA9"},
      {"overlong four-byte", "\xF0\x80\x80\xA9"},
      {"surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"invalid lead F5", "\xF5\x80\x80\x80"},
      {"byte FF", "\xFF"},
      {"lead then ASCII", "\xC3" "a"},
  };
  constexpr uint64_t SEED = 77;
  SCOPED_TRACE("seed " + std::to_string(SEED));
  // This alphabet has one-, two- and four-byte characters.
  WordGenerator gen(SEED, U"a\u00E9\U0001F600");
  for (int t = 0; t < 40; ++t) {
    const std::u32string text = gen.word(5);
    const std::u32string candidate = gen.edited(text, 1);
    // A config is drawn per text, so the 40 texts spread over the six settings.
    const Config config = all_configs()[gen.next() % all_configs().size()];
    const auto& builder = levenshtein_builder(config.distance, config.transposition);
    for (bool prefix : {false, true}) {
      const LevenshteinDfa dfa =
          prefix ? builder.build_prefix_dfa(to_utf8(text)) : builder.build_dfa(to_utf8(text));
      for (const Snippet& snippet : snippets) {
        // At every character boundary, including both ends.
        for (size_t at = 0; at <= candidate.size(); ++at) {
          // Example: a candidate of 2 characters yields the snippet at positions 0, 1 and 2.
          const std::string bytes =
              to_utf8(candidate.substr(0, at)) + snippet.bytes + to_utf8(candidate.substr(at));
          SCOPED_TRACE(describe(config, prefix) + " " + snippet.name + " at " + std::to_string(at));
          EXPECT_FALSE(dfa.is_match(dfa.eval(bytes)));
        }
      }
    }
  }
}

// Walks every state reachable from the start, then checks that may_match
// holds exactly at the states from which a match is reachable.
void expect_may_match_is_exact(const LevenshteinDfa& dfa) {
  using State = LevenshteinDfa::State;
  // Maps every reachable state to the states with a byte leading into it; a predecessor is listed
  // once per such byte, so lists can hold repeats.
  std::map<State, std::vector<State>> predecessors = {{dfa.start(), {}}};
  std::deque<State> queue = {dfa.start()};
  while (!queue.empty()) {
    const State s = queue.front();
    queue.pop_front();
    // All 256 bytes are tried, malformed ones included, so the dead state and every phase state in
    // use are reached.
    for (int b = 0; b < 256; ++b) {
      const State next = dfa.accept(s, static_cast<uint8_t>(b));
      // try_emplace records the predecessor and also reports whether `next` is new, which decides
      // whether it is queued.
      auto [it, inserted] = predecessors.try_emplace(next);
      it->second.push_back(s);
      if (inserted) queue.push_back(next);
    }
  }
  // live collects the states that match or can reach a match.
  std::set<State> live;
  for (const auto& [s, preds] : predecessors) {
    if (dfa.is_match(s)) {
      live.insert(s);
      queue.push_back(s);
    }
  }
  // A backward breadth-first walk from the matching states marks everything that can reach them.
  while (!queue.empty()) {
    const State s = queue.front();
    queue.pop_front();
    // operator[] only finds existing keys here, because every state popped was reachable and so
    // already mapped.
    for (State p : predecessors[s]) {
      if (live.insert(p).second) queue.push_back(p);
    }
  }
  for (const auto& [s, preds] : predecessors) {
    // Checked over every reachable state, dead included, in both directions.
    ASSERT_EQ(dfa.may_match(s), live.count(s) == 1) << "state " << s;
  }
}

TEST(LevenshteinDfaTest, MayMatchIsFalseExactlyWhereNoMatchIsReachable) {
  // The texts cover empty, ASCII, two-, three- and four-byte characters and heavy repetition.
  const std::vector<std::string> texts = {"", "a", "abc", "caf\xC3\xA9", "\xF0\x9F\x98\x80x",
                                          "aab\xE4\xB8\xAD", "mississippi"};
  for (const std::string& text : texts) {
    for (const Config& config : all_configs()) {
      for (bool prefix : {false, true}) {
        SCOPED_TRACE(describe(config, prefix) + " text '" + text + "'");
        const auto& builder = levenshtein_builder(config.distance, config.transposition);
        expect_may_match_is_exact(prefix ? builder.build_prefix_dfa(text)
                                         : builder.build_dfa(text));
      }
    }
  }
}

// Builds a text of at least 300 characters and checks that the row count stays linear and that
// verdicts still agree with the reference.
TEST(LevenshteinDfaTest, LongTextsBuildWithStatesLinearInLength) {
  constexpr uint64_t SEED = 4242;
  SCOPED_TRACE("seed " + std::to_string(SEED));
  WordGenerator gen(SEED, U"abcdefgh\u00E9\u00FC\U0001F600");
  std::u32string text;
  while (text.size() < 300) text += gen.word(12);
  for (const Config& config : all_configs()) {
    SCOPED_TRACE(describe(config, false));
    const auto& builder = levenshtein_builder(config.distance, config.transposition);
    const LevenshteinDfa dfa = builder.build_dfa(to_utf8(text));
    // Table rows grow linearly with the text: a few dozen per character at
    // most, whatever the distance.
    EXPECT_LT(dfa.num_rows(), 64 * (text.size() + 1));
    for (int i = 0; i < 20; ++i) {
      const std::u32string candidate = gen.edited(text, 3);
      const uint32_t d = reference_distance(text, candidate, config.transposition);
      EXPECT_EQ(dfa.is_match(dfa.eval(to_utf8(candidate))), d <= config.distance);
    }
    const LevenshteinDfa prefix = builder.build_prefix_dfa(to_utf8(text));
    // The whole text is an exact prefix of text plus tail, so every config accepts at distance 0.
    EXPECT_TRUE(prefix.is_match(prefix.eval(to_utf8(text + U"tail"))));
  }
}

TEST(LevenshteinDfaTest, MalformedTextReadsAsReplacementCharacter) {
  const auto& builder = levenshtein_builder(0, false);
  // "\xFF" "b" is split so that the escape does not swallow b. The text decodes as a, one
  // replacement character, then b.
  const LevenshteinDfa dfa = builder.build_dfa("a\xFF" "b");
  // EF BF BD is the UTF-8 form of U+FFFD, so this candidate equals the decoded text at distance 0.
  EXPECT_TRUE(dfa.is_match(dfa.eval("a\xEF\xBF\xBD" "b")));
  // The raw byte FF is malformed in a candidate, so it never matches, even though the text held
  // it.
  EXPECT_FALSE(dfa.is_match(dfa.eval("a\xFF" "b")));
}

}  // namespace
}  // namespace morvane::levenshtein
