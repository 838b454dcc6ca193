// LowerCaser: lower-cases token texts.
//
// A pure-ASCII text has A to Z lowered in place, without ICU. Any other text
// is rebuilt character by character, each character replaced by its full
// Unicode lower-case mapping in the root locale, which may be several
// characters long (U+0130 becomes "i" plus U+0307) and may change the byte
// length. Characters are mapped one at a time, so no context rule applies: a
// capital sigma at the end of a word becomes the ordinary small sigma U+03C3.
// Ill-formed UTF-8 bytes are copied through. Offsets stay those of the source.
//
// The filter is an immutable value; the tokenizer it makes owns its scratch
// memory (see LowerCaserScratch), so a stream allocates nothing once its
// buffers have grown. Rules of tokenizer.h apply (one live stream, copies
// independent).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "morvane/tokenizer_api/token_stream.h"
#include "morvane/tokenizer_api/tokenizer.h"

namespace morvane {

namespace detail {

// Per-tokenizer working memory of the lower-caser: the buffer a non-ASCII
// text is rebuilt in (swapped with the token text, so both keep their
// capacity) and a direct-mapped cache of recent full mappings, since a text
// reuses a small alphabet and an ICU case-mapping call costs far more than a
// copy. Not shared between threads: every tokenizer copy has its own.
struct LowerCaserScratch {
  struct Entry {
    static constexpr char32_t EMPTY = 0xFFFFFFFF;  // no scalar value
    char32_t code_point = EMPTY;
    std::uint8_t length = 0;
    char bytes[11];  // a full mapping is at most three characters
  };
  static constexpr std::size_t CACHE_SIZE = 256;

  std::string buffer;
  std::array<Entry, CACHE_SIZE> cache;
};

// Rebuilds text[from..] with full lower-case mappings (text[..from] is kept
// as is) in scratch.buffer, then swaps the two. Requires: from < text.size().
void lower_case_unicode(std::string& text, std::size_t from, LowerCaserScratch& scratch);

// Lower-cases `text`: in place while it is ASCII, through `scratch` from the
// first non-ASCII byte on.
inline void lower_case(std::string& text, LowerCaserScratch& scratch) {
  char* data = text.data();
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b >= 0x80) {
      lower_case_unicode(text, i, scratch);
      return;
    }
    if (static_cast<unsigned char>(b - 'A') < 26) data[i] = static_cast<char>(b | 0x20);
  }
}

}  // namespace detail

template <class Inner>
class LowerCaserTokenStream final : public TokenStream {
 public:
  LowerCaserTokenStream(Inner inner, detail::LowerCaserScratch& scratch)
      : inner_(std::move(inner)), scratch_(&scratch) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    detail::lower_case(inner_.token_mut().text, *scratch_);
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  Inner inner_;
  detail::LowerCaserScratch* scratch_;  // owned by the tokenizer
};

template <Tokenizer T>
class LowerCaserWrapper {
 public:
  using Stream = LowerCaserTokenStream<typename T::Stream>;

  explicit LowerCaserWrapper(T inner) : inner_(std::move(inner)) {}

  Stream token_stream(std::string_view text) { return Stream(inner_.token_stream(text), scratch_); }

 private:
  T inner_;
  detail::LowerCaserScratch scratch_;
};

class LowerCaser {
 public:
  template <Tokenizer T>
  LowerCaserWrapper<T> transform(T inner) const {
    return LowerCaserWrapper<T>(std::move(inner));
  }
};

}  // namespace morvane
