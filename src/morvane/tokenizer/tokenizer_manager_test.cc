/*
 * Tests the registry's observable rules: exact name lookup, replacement by name, copies sharing
 * one registry, clones keeping separate stream state, and clones used from several threads while
 * another thread registers. Expected outputs are token texts collected by a small helper that
 * drains a stream.
 */
#include "morvane/tokenizer/tokenizer_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "morvane/tokenizer/raw_tokenizer.h"

namespace morvane {
namespace {

// Drains whatever remains of the stream, so it must be given a stream positioned before the tokens
// wanted.
std::vector<std::string> texts(TokenStream& stream) {
  std::vector<std::string> out;
  stream.process([&](const Token& token) { out.push_back(token.text); });
  return out;
}

TEST(TokenizerManagerTest, UnknownNameGivesNothing) {
  TokenizerManager manager = TokenizerManager::make_default();
  EXPECT_FALSE(manager.get("en_stemmer").has_value());
  EXPECT_FALSE(manager.get("").has_value());
  // A default-constructed manager is empty, even for the built-in names.
  EXPECT_FALSE(TokenizerManager().get("default").has_value());
}

TEST(TokenizerManagerTest, RegisterReplacesAndCopiesShareTheRegistry) {
  TokenizerManager manager = TokenizerManager::make_default();
  // `shared` is a copy, so registrations through it must be visible through `manager`.
  TokenizerManager shared = manager;
  shared.register_tokenizer("default", TextAnalyzer(RawTokenizer{}));
  shared.register_tokenizer("keyword", TextAnalyzer(RawTokenizer{}));

  auto replaced = manager.get("default");
  ASSERT_TRUE(replaced.has_value());
  // The raw tokenizer yields the whole input unchanged as one token. The old "default" chain would
  // have given "two" and "words", so this proves the replacement.
  EXPECT_EQ(texts(replaced->token_stream("Two Words")), std::vector<std::string>{"Two Words"});
  EXPECT_TRUE(manager.get("keyword").has_value());
  EXPECT_FALSE(TokenizerManager::make_default().get("keyword").has_value());
}

TEST(TokenizerManagerTest, ClonesDoNotShareStreamState) {
  TokenizerManager manager = TokenizerManager::make_default();
  TextAnalyzer first = *manager.get("en_stem");
  // `copy` comes from copying the analyzer and `second` from clone(); both must end up with token
  // buffers separate from `first`.
  TextAnalyzer copy = first;
  TextAnalyzer second = copy.clone();

  TokenStream& a = first.token_stream("Cats chase mice");
  ASSERT_TRUE(a.advance());
  // Streams of the copies run to completion while `a` is mid-way.
  EXPECT_EQ(texts(copy.token_stream("Dogs barking")), (std::vector<std::string>{"dog", "bark"}));
  EXPECT_EQ(texts(second.token_stream("Birds singing loudly")),
            (std::vector<std::string>{"bird", "sing", "loud"}));
  // `a` must resume where it stopped even though two other streams ran in between.
  ASSERT_TRUE(a.advance());
  EXPECT_EQ(a.token().text, "chase");
  EXPECT_EQ(a.token().position, 1u);
  // "Cats " is 5 bytes, so the second token starts at offset 5 and gets position 1.
  EXPECT_EQ(a.token().offset_from, 5u);
}

TEST(TokenizerManagerTest, ConcurrentReadersEachStemWithTheirOwnClone) {
  TokenizerManager manager = TokenizerManager::make_default();
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    text += "Running jumps generously ";
    // 200 repetitions give 600 expected tokens. Any sharing of stream state between threads would
    // show up as a mismatch.
    expected.insert(expected.end(), {"run", "jump", "generous"});
  }
  constexpr int THREADS = 4;
  std::vector<std::vector<std::string>> results(THREADS);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 10; ++round) {
          // Every round takes a fresh clone. Each thread writes only results[t], so the vector
          // needs no lock.
          TextAnalyzer analyzer = *manager.get("en_stem");
          results[t] = texts(analyzer.token_stream(text));
        }
      });
    }
    // Registration takes the exclusive lock while the readers run.
    for (int i = 0; i < 20; ++i) manager.register_tokenizer("extra", TextAnalyzer(RawTokenizer{}));
  }
  for (int t = 0; t < THREADS; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(results[t], expected);
  }
}

}  // namespace
}  // namespace morvane
