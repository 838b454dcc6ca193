/*
 * Tests the non-virtual helpers of TokenStream, next() and process(), using WordStream, which
 * replays a fixed word list. WordTokenizer, which ignores its text, is checked against the
 * Tokenizer concept at compile time.
 */
#include "morvane/tokenizer_api/token_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvane/tokenizer_api/tokenizer.h"

namespace morvane {
namespace {

// Emits the given words as consecutive tokens (offsets are not tracked).
class WordStream final : public TokenStream {
 public:
  explicit WordStream(std::vector<std::string> words) : words_(std::move(words)) {}
  bool advance() override {
    if (next_ == words_.size()) return false;
    token_.text = words_[next_++];
    // The position starts at the maximum value, so this wrapping increment gives 0 for the first
    // word.
    ++token_.position;
    return true;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  std::vector<std::string> words_;
  std::size_t next_ = 0;
  Token token_;
};

struct WordTokenizer {
  using Stream = WordStream;
  Stream token_stream(std::string_view) { return WordStream({"a", "b"}); }
};
// Fails the build if WordTokenizer stops satisfying the concept.
static_assert(Tokenizer<WordTokenizer>);

TEST(TokenStreamTest, FirstTokenGetsPositionZero) {
  WordStream stream({"a", "b"});
  const Token* first = stream.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->position, 0u);
  EXPECT_EQ(stream.next()->position, 1u);
}

TEST(TokenStreamTest, NextAndProcessStopAtTheEnd) {
  WordStream stream({"a", "b", "c"});
  // Consumes "a" first, so process must deliver only the remaining tokens.
  ASSERT_TRUE(stream.advance());
  std::vector<std::string> rest;
  stream.process([&](const Token& token) { rest.push_back(token.text); });
  EXPECT_EQ(rest, (std::vector<std::string>{"b", "c"}));
  // Once exhausted, next keeps returning nullptr and advance keeps returning false.
  EXPECT_EQ(stream.next(), nullptr);
  EXPECT_FALSE(stream.advance());
}

}  // namespace
}  // namespace morvane
