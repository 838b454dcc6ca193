/*
 * Checks the facet tokenizer on a root path, a single segment, several segments and non-ASCII
 * segments. Each stream must give the root token first, then every ancestor prefix, with positions
 * counting from 0 and offsets spanning the prefix.
 */
#include "morvane/tokenizer/facet_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

using namespace std::string_literals;

TEST(FacetTokenizerTest, EmitsRootThenEveryAncestorPrefix) {
  struct Row {
    const char* name;
    std::string encoded;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"root", "", {""}},
      {"one_segment", "electronics", {"", "electronics"}},
      {"three_segments", "a\0bb\0c"s, {"", "a", "a\0bb"s, "a\0bb\0c"s}},
      {"unicode_segments", "\u00fcber\0stra\u00dfe"s, {"", "\u00fcber", "\u00fcber\0stra\u00dfe"s}},
  };
  // One tokenizer for all rows: each stream restarts at position 0.
  FacetTokenizer tokenizer;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FacetTokenStream stream = tokenizer.token_stream(row.encoded);
    std::vector<std::string> texts;
    while (stream.advance()) {
      const Token& token = stream.token();
      // Position equals the token's index, so the root is at 0 and "a\0bb\0c" ends at 3.
      EXPECT_EQ(token.position, texts.size());
      EXPECT_EQ(token.offset_from, 0u);
      EXPECT_EQ(token.offset_to, token.text.size());
      texts.push_back(token.text);
    }
    EXPECT_EQ(texts, row.expected);
    // Once the stream is exhausted, a further advance() still returns false.
    EXPECT_FALSE(stream.advance());
  }
}

}  // namespace
}  // namespace morvane
