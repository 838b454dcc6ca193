#include "morvane/tokenizer/stemmer.h"

#include <gtest/gtest.h>

#include <string>

#include "morvane/tokenizer/raw_tokenizer.h"

namespace morvane {
namespace {

TEST(StemmerTest, EveryLanguageStemsWithItsOwnAlgorithm) {
  struct Row {
    Language language;
    int number;  // stable: schemas may store it
    const char* word;
    const char* stem;
  };
  // Each word is stemmed to its expected form by its own language's
  // algorithm and by no other, so a language wired to the wrong algorithm
  // fails its row.
  const Row rows[] = {
      {Language::Arabic, 0, "\u0627\u0644\u0643\u062a\u0627\u0628", "\u0643\u062a\u0627\u0628"},
      {Language::Danish, 1, "b\u00f8gerne", "b\u00f8g"},
      {Language::Dutch, 2, "lichamelijkheid", "licham"},
      {Language::English, 3, "running", "run"},
      {Language::Finnish, 4, "taloissa", "talo"},
      {Language::French, 5, "heureusement", "heureux"},
      {Language::German, 6, "h\u00e4user", "haus"},
      {Language::Greek, 7, "\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1",
       "\u03ba\u03b1\u03bb\u03b7\u03bc\u03b5\u03c1"},
      {Language::Hungarian, 8, "h\u00e1zakat", "h\u00e1z"},
      {Language::Italian, 9, "mangiavano", "mang"},
      {Language::Norwegian, 10, "kj\u00e6rlighetene", "kj\u00e6r"},
      {Language::Portuguese, 11, "informa\u00e7\u00f5es", "inform"},
      {Language::Romanian, 12, "copiilor", "cop"},
      {Language::Russian, 13, "\u043a\u043d\u0438\u0433\u0430\u043c\u0438",
       "\u043a\u043d\u0438\u0433"},
      {Language::Spanish, 14, "r\u00e1pidamente", "rapid"},
      {Language::Swedish, 15, "flickorna", "flick"},
      {Language::Tamil, 16, "\u0bb5\u0bc0\u0b9f\u0bc1\u0b95\u0bb3\u0bcd",
       "\u0bb5\u0bc0\u0b9f\u0bc1"},
      {Language::Turkish, 17, "kitaplar", "kitap"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(snowball_algorithm(row.language)));
    EXPECT_EQ(static_cast<int>(row.language), row.number);
    auto tokenizer = Stemmer(row.language).transform(RawTokenizer{});
    auto stream = tokenizer.token_stream(row.word);
    ASSERT_TRUE(stream.advance());
    EXPECT_EQ(stream.token().text, row.stem);
    // Offsets describe the source, not the stem.
    EXPECT_EQ(stream.token().offset_to, std::string_view(row.word).size());
  }
}

}  // namespace
}  // namespace morvane
