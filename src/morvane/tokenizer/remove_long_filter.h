// RemoveLongFilter: drops tokens whose text is too long to be useful.
//
// With limit L a token passes only when its text is shorter than L bytes
// (byte length, not characters). A dropped token has already consumed its
// position in the inner stream, so the next kept token's position leaves a
// gap, which keeps phrase distances honest.
//
// The filter is an immutable value; the tokenizer it makes follows the rules
// of tokenizer.h (one live stream, copies independent).
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "morvane/tokenizer_api/token_stream.h"
#include "morvane/tokenizer_api/tokenizer.h"

namespace morvane {

// Stream that skips the inner stream's tokens of `limit` bytes or more.
template <class Inner>
class RemoveLongFilterStream final : public TokenStream {
 public:
  RemoveLongFilterStream(Inner inner, std::size_t limit)
      : inner_(std::move(inner)), limit_(limit) {}

  bool advance() override {
    while (inner_.advance()) {
      if (inner_.token().text.size() < limit_) return true;
    }
    return false;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  Inner inner_;
  std::size_t limit_;
};

template <Tokenizer T>
class RemoveLongFilterWrapper {
 public:
  using Stream = RemoveLongFilterStream<typename T::Stream>;

  RemoveLongFilterWrapper(T inner, std::size_t limit) : inner_(std::move(inner)), limit_(limit) {}

  Stream token_stream(std::string_view text) { return Stream(inner_.token_stream(text), limit_); }

 private:
  T inner_;
  std::size_t limit_;
};

class RemoveLongFilter {
 public:
  // Keeps tokens shorter than `length_limit` bytes.
  static RemoveLongFilter limit(std::size_t length_limit) { return RemoveLongFilter(length_limit); }

  template <Tokenizer T>
  RemoveLongFilterWrapper<T> transform(T inner) const {
    return RemoveLongFilterWrapper<T>(std::move(inner), limit_);
  }

 private:
  explicit RemoveLongFilter(std::size_t limit) : limit_(limit) {}
  std::size_t limit_;
};

}  // namespace morvane
