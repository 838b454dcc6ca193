// The tokenizer and filter concepts, the static half of text analysis.
//
// A Tokenizer is a copyable value with a nested `Stream` type (a final
// TokenStream) and `Stream token_stream(std::string_view text)`, producing a
// stream over the borrowed text. token_stream is non-const: a tokenizer may
// keep the Token that its streams fill, so that consecutive streams reuse one
// buffer. Hence a tokenizer serves one live stream at a time, and the stream
// must not outlive the tokenizer or the text. Copying a tokenizer gives an
// independent tokenizer (its own buffers and native resources); this is how
// an analyzer is cloned for another thread.
//
// A filter is a value with `transform(T inner) const` returning a new
// Tokenizer whose stream wraps the stream of `inner`. Chains are composed by
// value at compile time, e.g. LowerCaserWrapper<RemoveLongFilterWrapper<
// SimpleTokenizer>>; TextAnalyzer boxes the finished chain once.
#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>
#include <utility>

#include "morvane/tokenizer_api/token_stream.h"

namespace morvane {

template <class T>
concept Tokenizer = std::copy_constructible<T> &&
    std::derived_from<typename T::Stream, TokenStream> &&
    std::move_constructible<typename T::Stream> && requires(T& tokenizer, std::string_view text) {
  { tokenizer.token_stream(text) } -> std::same_as<typename T::Stream>;
};

// F filters tokenizers of type T.
template <class F, class T>
concept TokenFilterFor = Tokenizer<T> && requires(const F& filter, T inner) {
  { filter.transform(std::move(inner)) } -> Tokenizer;
};

// The tokenizer type that filter F makes out of tokenizer type T.
template <class F, class T>
requires TokenFilterFor<F, T>
using FilteredTokenizer = decltype(std::declval<const F&>().transform(std::declval<T>()));

}  // namespace morvane
