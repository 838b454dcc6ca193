// WhitespaceTokenizer: splits text on ASCII white space only.
//
// Tokens are the maximal runs of bytes other than space, tab, line feed, form
// feed and carriage return. Other Unicode spaces (U+00A0, U+3000, ...) and the
// vertical tab are part of tokens. Scanning bytes is enough: UTF-8 never
// places an ASCII byte inside a multi-byte character. Offsets and positions
// as for SimpleTokenizer; texts are copied unchanged.
//
// One live stream per tokenizer, single-threaded; copies are independent.
#pragma once

#include <cstddef>
#include <string_view>

#include "morvane/tokenizer_api/token.h"
#include "morvane/tokenizer_api/token_stream.h"

namespace morvane {

namespace detail {
inline bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
}  // namespace detail

// Stream of WhitespaceTokenizer. Created before the first token of `text`.
class WhitespaceTokenStream final : public TokenStream {
 public:
  WhitespaceTokenStream(std::string_view text, Token& token) : text_(text), token_(&token) {}

  bool advance() override {
    const std::size_t size = text_.size();
    std::size_t i = cursor_;
    while (i < size && detail::is_ascii_whitespace(text_[i])) ++i;
    if (i == size) {
      cursor_ = size;
      return false;
    }
    const std::size_t start = i;
    while (i < size && !detail::is_ascii_whitespace(text_[i])) ++i;
    cursor_ = i;
    Token& token = *token_;
    token.offset_from = start;
    token.offset_to = i;
    ++token.position;
    token.text.assign(text_.data() + start, i - start);
    return true;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  std::string_view text_;
  std::size_t cursor_ = 0;
  Token* token_;  // owned by the tokenizer
};

class WhitespaceTokenizer {
 public:
  using Stream = WhitespaceTokenStream;

  // A stream over `text`; invalidates the previous stream of this tokenizer.
  Stream token_stream(std::string_view text) {
    token_.reset();
    return Stream(text, token_);
  }

 private:
  Token token_;
};

}  // namespace morvane
