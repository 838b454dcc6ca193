// TextAnalyzer: an owned analyzer, one tokenizer with its filters applied.
//
// Built from any Tokenizer, usually through the builder:
//   TextAnalyzer a = TextAnalyzer::builder(SimpleTokenizer{})
//                        .filter(RemoveLongFilter::limit(40))
//                        .filter(LowerCaser{})
//                        .build();
// The chain is composed by value at compile time and boxed once here, so a
// token costs one virtual call at the analyzer's boundary.
//
// An analyzer is not thread-safe; each thread works on its own copy. Copying
// (or clone()) gives an independent analyzer with its own buffers and native
// stemmers. A moved-from analyzer may only be assigned or destroyed.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "morvane/tokenizer_api/token_stream.h"
#include "morvane/tokenizer_api/tokenizer.h"

namespace morvane {

namespace detail {

// The type-erased tokenizer behind an analyzer.
class DynTokenizer {
 public:
  virtual ~DynTokenizer() = default;
  virtual TokenStream& token_stream(std::string_view text) = 0;
  virtual std::unique_ptr<DynTokenizer> clone() const = 0;
};

// Holds the tokenizer and the storage of its one live stream, so that
// starting a stream allocates nothing.
template <Tokenizer T>
class BoxedTokenizer final : public DynTokenizer {
 public:
  explicit BoxedTokenizer(T tokenizer) : tokenizer_(std::move(tokenizer)) {}

  TokenStream& token_stream(std::string_view text) override {
    stream_.reset();
    return stream_.emplace(tokenizer_.token_stream(text));
  }
  std::unique_ptr<DynTokenizer> clone() const override {
    // The copy starts without a stream: the live one points into this object.
    return std::make_unique<BoxedTokenizer>(tokenizer_);
  }

 private:
  T tokenizer_;
  std::optional<typename T::Stream> stream_;
};

}  // namespace detail

template <Tokenizer T>
class TextAnalyzerBuilder;

class TextAnalyzer {
 public:
  // TextAnalyzer itself is ruled out first: checking Tokenizer<TextAnalyzer>
  // asks whether TextAnalyzer is copyable, which would consider this
  // constructor again (clang gives up on that recursion).
  template <class T>
  requires(!std::is_same_v<T, TextAnalyzer>) && Tokenizer<T>
  explicit TextAnalyzer(T tokenizer)
      : tokenizer_(std::make_unique<detail::BoxedTokenizer<T>>(std::move(tokenizer))) {}

  // Starts a builder over `tokenizer`; add filters with filter(), innermost
  // first, and finish with build().
  template <Tokenizer T>
  static TextAnalyzerBuilder<T> builder(T tokenizer);

  TextAnalyzer(const TextAnalyzer& other) : tokenizer_(other.tokenizer_->clone()) {}
  TextAnalyzer& operator=(const TextAnalyzer& other) {
    if (this != &other) tokenizer_ = other.tokenizer_->clone();
    return *this;
  }
  TextAnalyzer(TextAnalyzer&&) noexcept = default;
  TextAnalyzer& operator=(TextAnalyzer&&) noexcept = default;

  // An independent copy (same as the copy constructor, spelled out at call
  // sites that hand an analyzer to another thread).
  TextAnalyzer clone() const { return *this; }

  // A stream over `text`, positioned before the first token. The stream lives
  // inside the analyzer: it stays valid until the next token_stream() call or
  // the analyzer's destruction, and `text` must outlive it.
  TokenStream& token_stream(std::string_view text) { return tokenizer_->token_stream(text); }

 private:
  std::unique_ptr<detail::DynTokenizer> tokenizer_;
};

template <Tokenizer T>
class TextAnalyzerBuilder {
 public:
  explicit TextAnalyzerBuilder(T tokenizer) : tokenizer_(std::move(tokenizer)) {}

  // Wraps the chain built so far in `filter`.
  template <class F>
  requires TokenFilterFor<F, T> TextAnalyzerBuilder<FilteredTokenizer<F, T>> filter(
      const F& filter) && {
    return TextAnalyzerBuilder<FilteredTokenizer<F, T>>(filter.transform(std::move(tokenizer_)));
  }

  TextAnalyzer build() && { return TextAnalyzer(std::move(tokenizer_)); }

 private:
  T tokenizer_;
};

template <Tokenizer T>
TextAnalyzerBuilder<T> TextAnalyzer::builder(T tokenizer) {
  return TextAnalyzerBuilder<T>(std::move(tokenizer));
}

}  // namespace morvane
