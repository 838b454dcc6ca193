// Streaming a term dictionary through a Regex: exactly the keys the
// automaton accepts one by one, in order, within bounds; and pruning by
// may_match keeps a selective pattern from visiting most of the dictionary.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "morvane/regex/regex.h"
#include "morvane/termdict/termdict_test_util.h"

namespace morvane::regex {
namespace {

namespace tt = termdict::testing;

// Wraps an automaton and counts the bytes it is fed.
template <fst::Automaton A>
class CountingAutomaton {
 public:
  using State = typename A::State;
  explicit CountingAutomaton(A inner) : inner_(std::move(inner)) {}
  State start() const { return inner_.start(); }
  bool is_match(const State& s) const { return inner_.is_match(s); }
  bool may_match(const State& s) const { return inner_.may_match(s); }
  State accept(const State& s, uint8_t b) const {
    ++*accepts_;
    return inner_.accept(s, b);
  }
  size_t accepts() const { return *accepts_; }

 private:
  A inner_;
  std::shared_ptr<size_t> accepts_ = std::make_shared<size_t>(0);
};

// 100,000 distinct sorted keys: lower-case words, one in ten with an é or a
// 😀 somewhere.
const std::vector<std::string>& dictionary_keys() {
  static const std::vector<std::string> keys = [] {
    std::mt19937_64 rng(4242);
    std::set<std::string> set;
    while (set.size() < 100000) {
      std::string word;
      for (size_t n = 3 + rng() % 10; n > 0; --n) word += static_cast<char>('a' + rng() % 26);
      if (rng() % 10 == 0) {
        word.insert(rng() % word.size(), rng() % 2 == 0 ? "é" : "😀");
      }
      set.insert(word);
    }
    return std::vector<std::string>(set.begin(), set.end());
  }();
  return keys;
}

class RegexTermDictionaryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::mt19937_64 rng(1);
    bytes_ = new tt::Bytes(tt::build_dictionary(tt::with_term_infos(dictionary_keys(), rng)));
  }
  static void TearDownTestSuite() {
    delete bytes_;
    bytes_ = nullptr;
  }

  static termdict::TermDictionary dictionary() { return tt::open_dictionary(*bytes_); }

  template <class Streamer>
  static std::vector<std::string> drain(Streamer stream) {
    std::vector<std::string> out;
    while (stream.advance()) out.push_back(tt::string_of(stream.key()));
    EXPECT_FALSE(stream.error().has_value());
    return out;
  }

  static Regex compiled(const std::string& pattern) {
    auto regex = Regex::create(pattern);
    EXPECT_TRUE(regex) << regex.error().message();
    return std::move(regex).value();
  }

  static tt::Bytes* bytes_;
};

tt::Bytes* RegexTermDictionaryTest::bytes_ = nullptr;

TEST_F(RegexTermDictionaryTest, StreamsExactlyTheAcceptedKeys) {
  const termdict::TermDictionary dict = dictionary();
  const std::vector<std::string> patterns = {
      "qu[a-z]*x",  "ab.d",         "(?i)ZEBRA.*", ".*é.*",  "[^é😀]*😀[a-c]+",
      "[a-m]{3}",   ".*(ab|ba){2}", "",            "\\d+",   "[a-z]+",
      "(?s).{12,}", "x.*y.*z.*",    "é.*|😀.*",    "a\\w{2}é",
  };
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    const Regex regex = compiled(pattern);
    std::vector<std::string> expected;
    for (const std::string& key : dictionary_keys()) {
      if (regex.matches(key)) expected.push_back(key);
    }
    EXPECT_EQ(drain(dict.search(regex).into_stream()), expected);
  }
}

TEST_F(RegexTermDictionaryTest, HonoursBoundsTogetherWithTheAutomaton) {
  const termdict::TermDictionary dict = dictionary();
  const Regex regex = compiled("[a-f].*[aeiou]");
  std::vector<std::string> expected;
  for (const std::string& key : dictionary_keys()) {
    if (key >= "bcd" && key < "dxx" && regex.matches(key)) expected.push_back(key);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(drain(dict.search(regex).ge("bcd").lt("dxx").into_stream()), expected);
}

TEST_F(RegexTermDictionaryTest, PruningVisitsFewBytesForASelectivePattern) {
  const termdict::TermDictionary dict = dictionary();
  size_t total_bytes = 0;
  for (const std::string& key : dictionary_keys()) total_bytes += key.size();
  struct Case {
    const char* pattern;
    double max_share;
  };
  // Selective patterns fix their first bytes; the broad one must still be
  // fed (nearly) every byte of the dictionary's FST paths.
  for (const Case& c : {Case{"qu[a-z]*x", 0.05}, Case{"zz.*", 0.05}, Case{"(?i)abc.*é", 0.05}}) {
    SCOPED_TRACE(c.pattern);
    const CountingAutomaton<Regex> counting(compiled(c.pattern));
    const std::vector<std::string> found = drain(dict.search(counting).into_stream());
    EXPECT_LT(static_cast<double>(counting.accepts()), c.max_share * total_bytes)
        << counting.accepts() << " of " << total_bytes;
    for (const std::string& key : found) EXPECT_TRUE(compiled(c.pattern).matches(key));
  }
  const CountingAutomaton<Regex> broad(compiled(".*"));
  EXPECT_EQ(drain(dict.search(broad).into_stream()).size(), dictionary_keys().size());
  // Shared prefixes are fed once, so even the broad walk stays below the
  // total; it must however visit far more than the selective ones.
  EXPECT_GT(broad.accepts(), total_bytes / 4);
}

}  // namespace
}  // namespace morvane::regex
