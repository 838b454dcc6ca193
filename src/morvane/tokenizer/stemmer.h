// Stemmer: replaces each token text by its Snowball stem.
//
// The input is expected to be lower-cased already (the analyzers put a
// LowerCaser first). `Language` selects the Snowball algorithm; its numbers
// are stable and may be stored. Texts are handled as UTF-8.
//
// A Snowball stemmer keeps mutable state, so it is not thread-safe: every
// tokenizer made by the filter, and every copy of one (every analyzer clone),
// owns its own native stemmer. The filter itself only holds the language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "morvane/tokenizer_api/token_stream.h"
#include "morvane/tokenizer_api/tokenizer.h"

struct sb_stemmer;

namespace morvane {

enum class Language : std::uint8_t {
  Arabic = 0,
  Danish = 1,
  Dutch = 2,
  English = 3,
  Finnish = 4,
  French = 5,
  German = 6,
  Greek = 7,
  Hungarian = 8,
  Italian = 9,
  Norwegian = 10,
  Portuguese = 11,
  Romanian = 12,
  Russian = 13,
  Spanish = 14,
  Swedish = 15,
  Tamil = 16,
  Turkish = 17,
};

// The Snowball algorithm name of `language` ("english", ...).
std::string_view snowball_algorithm(Language language);

// Owner of one native Snowball stemmer. Copying opens a new stemmer for the
// same language; a moved-from stemmer may only be assigned or destroyed.
// Single-threaded.
class SnowballStemmer {
 public:
  // Aborts if the Snowball library lacks the language (a broken install).
  explicit SnowballStemmer(Language language);
  SnowballStemmer(const SnowballStemmer& other);
  SnowballStemmer(SnowballStemmer&& other) noexcept;
  SnowballStemmer& operator=(SnowballStemmer other) noexcept;
  ~SnowballStemmer();

  Language language() const { return language_; }

  // Replaces `text` by its stem. Leaves it unchanged if the stemmer cannot
  // allocate or the text is longer than the stemmer accepts (2 GiB).
  void stem(std::string& text);

 private:
  Language language_;
  sb_stemmer* native_;
};

template <class Inner>
class StemmerTokenStream final : public TokenStream {
 public:
  StemmerTokenStream(Inner inner, SnowballStemmer& stemmer)
      : inner_(std::move(inner)), stemmer_(&stemmer) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    stemmer_->stem(inner_.token_mut().text);
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  Inner inner_;
  SnowballStemmer* stemmer_;  // owned by the tokenizer
};

template <Tokenizer T>
class StemmerWrapper {
 public:
  using Stream = StemmerTokenStream<typename T::Stream>;

  StemmerWrapper(T inner, Language language) : inner_(std::move(inner)), stemmer_(language) {}

  Stream token_stream(std::string_view text) { return Stream(inner_.token_stream(text), stemmer_); }

 private:
  T inner_;
  SnowballStemmer stemmer_;
};

class Stemmer {
 public:
  // English, the language of the built-in "en_stem" analyzer.
  Stemmer() = default;
  explicit Stemmer(Language language) : language_(language) {}

  Language language() const { return language_; }

  template <Tokenizer T>
  StemmerWrapper<T> transform(T inner) const {
    return StemmerWrapper<T>(std::move(inner), language_);
  }

 private:
  Language language_ = Language::English;
};

}  // namespace morvane
