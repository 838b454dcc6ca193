// RawTokenizer: the whole text as a single token.
//
// Exactly one token for any input, the empty string included: the text
// unchanged, offsets 0 to the text's byte length, position 0, position
// length 1. Used for identifiers and other untokenized strings.
//
// One live stream per tokenizer, single-threaded; copies are independent.
#pragma once

#include <string_view>

#include "morvane/tokenizer_api/token.h"
#include "morvane/tokenizer_api/token_stream.h"

namespace morvane {

// Stream of RawTokenizer. Created before its only token.
class RawTokenStream final : public TokenStream {
 public:
  RawTokenStream(std::string_view text, Token& token) : text_(text), token_(&token) {}

  bool advance() override {
    if (done_) return false;
    done_ = true;
    Token& token = *token_;
    token.offset_from = 0;
    token.offset_to = text_.size();
    token.position = 0;
    token.position_length = 1;
    token.text.assign(text_.data(), text_.size());
    return true;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  std::string_view text_;
  bool done_ = false;
  Token* token_;  // owned by the tokenizer
};

class RawTokenizer {
 public:
  using Stream = RawTokenStream;

  // A stream over `text`; invalidates the previous stream of this tokenizer.
  Stream token_stream(std::string_view text) {
    token_.reset();
    return Stream(text, token_);
  }

 private:
  Token token_;
};

}  // namespace morvane
