// TokenStream: the cursor protocol every tokenizer and filter implements.
//
// A stream is created positioned before its first token; advance() moves to
// the next token and returns false once the stream is exhausted, after which
// it keeps returning false and token() must not be used. token() and
// token_mut() give the current token and are valid only after advance()
// returned true. A stream borrows the text it was created over and usually
// the Token buffer of the tokenizer that made it, so it must not outlive
// either. Single-threaded.
//
// Concrete streams are `final` classes: when one stream wraps another by
// value, the inner calls bind statically and inline, so an analyzer chain
// costs one virtual call per token at its outer end only.
#pragma once

#include "morvane/tokenizer_api/token.h"

namespace morvane {

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token. Returns false when there is none.
  virtual bool advance() = 0;
  // The current token. Requires: the last advance() returned true.
  virtual const Token& token() const = 0;
  // The current token, for filters that rewrite it in place.
  // Requires: the last advance() returned true.
  virtual Token& token_mut() = 0;

  // Advances, then gives the current token, or nullptr when exhausted.
  const Token* next() { return advance() ? &token() : nullptr; }

  // Calls sink(const Token&) once for each remaining token, in order.
  template <class Sink>
  void process(Sink&& sink) {
    while (advance()) sink(token());
  }

 protected:
  TokenStream() = default;
  TokenStream(const TokenStream&) = default;
  TokenStream(TokenStream&&) = default;
  TokenStream& operator=(const TokenStream&) = default;
  TokenStream& operator=(TokenStream&&) = default;
};

}  // namespace morvane
