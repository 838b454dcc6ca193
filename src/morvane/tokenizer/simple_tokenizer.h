// SimpleTokenizer: splits text into maximal runs of alphanumeric characters.
//
// A character belongs to a token when it is an ASCII letter or digit, or, at
// U+0080 and above, when it has the Unicode Alphabetic property or is a number
// (general category Nd, Nl or No). Everything else separates tokens and is
// dropped; so is every ill-formed UTF-8 byte. Each token's text is the run
// copied from the source, its offsets are the run's byte offsets and its
// position is the previous token's plus one.
//
// ASCII bytes are classified inline without touching ICU; only non-ASCII
// characters go through the out-of-line Unicode lookup.
//
// The tokenizer keeps the Token its streams fill (see tokenizer.h): one live
// stream per tokenizer, single-threaded; copies are independent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morvane/tokenizer_api/token.h"
#include "morvane/tokenizer_api/token_stream.h"

namespace morvane {

namespace detail {

// Indexed by an ASCII byte: true for 0-9, A-Z and a-z.
inline constexpr auto ASCII_ALNUM = [] {
  std::array<bool, 128> table{};
  for (int b = 0; b < 128; ++b) {
    table[b] = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
  }
  return table;
}();

// Requires: b < 0x80.
inline bool is_ascii_alnum(unsigned char b) { return ASCII_ALNUM[b]; }

struct CharClass {
  std::uint32_t length;  // bytes of the character, 1 for an ill-formed byte
  bool alnum;
};

// Classifies the non-ASCII character starting at data[0]. Requires: size >= 1
// and data[0] >= 0x80.
CharClass classify_non_ascii(const unsigned char* data, std::size_t size);

// The Unicode test alone, for a scalar value at or above U+0080.
bool is_unicode_alnum(char32_t code_point);

}  // namespace detail

// Stream of SimpleTokenizer. Created before the first token of `text`.
class SimpleTokenStream final : public TokenStream {
 public:
  SimpleTokenStream(std::string_view text, Token& token) : text_(text), token_(&token) {}

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  std::string_view text_;
  std::size_t cursor_ = 0;  // byte offset where the next search starts
  Token* token_;            // owned by the tokenizer
};

class SimpleTokenizer {
 public:
  using Stream = SimpleTokenStream;

  // A stream over `text`; invalidates the previous stream of this tokenizer.
  Stream token_stream(std::string_view text) {
    token_.reset();
    return Stream(text, token_);
  }

 private:
  Token token_;
};

inline bool SimpleTokenStream::advance() {
  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  std::size_t i = cursor_;
  // Skip separators up to the first token character.
  for (;;) {
    if (i >= size) {
      cursor_ = size;
      return false;
    }
    const unsigned char b = data[i];
    if (b < 0x80) {
      if (detail::is_ascii_alnum(b)) break;
      ++i;
    } else {
      const detail::CharClass c = detail::classify_non_ascii(data + i, size - i);
      if (c.alnum) break;
      i += c.length;
    }
  }
  const std::size_t start = i;
  while (i < size) {
    const unsigned char b = data[i];
    if (b < 0x80) {
      if (!detail::is_ascii_alnum(b)) break;
      ++i;
    } else {
      const detail::CharClass c = detail::classify_non_ascii(data + i, size - i);
      if (!c.alnum) break;
      i += c.length;
    }
  }
  cursor_ = i;
  Token& token = *token_;
  token.offset_from = start;
  token.offset_to = i;
  ++token.position;  // wraps from the initial maximum to 0
  token.text.assign(text_.data() + start, i - start);
  return true;
}

}  // namespace morvane
