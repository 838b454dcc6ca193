/*
 * Maps each Language to its Snowball algorithm name and wraps one native sb_stemmer per
 * SnowballStemmer. Copying opens a fresh native stemmer for the same language instead of sharing
 * the handle. Moving hands the handle over and leaves null behind, and the destructor frees only a
 * non-null handle. stem passes the text to the library and copies the result back.
 */
#include "morvane/tokenizer/stemmer.h"

#include <libstemmer.h>

#include <climits>
#include <string>

#include "morvane/common/check.h"

namespace morvane {
namespace {

sb_stemmer* open_stemmer(Language language) {
  // The names are NUL-terminated literals, so data() is a C string.
  sb_stemmer* native = sb_stemmer_new(snowball_algorithm(language).data(), "UTF_8");
  MORVANE_CHECK(native != nullptr,
                "assertion failed: the Snowball stemmer for the language exists");
  return native;
}

}  // namespace

std::string_view snowball_algorithm(Language language) {
  switch (language) {
    case Language::Arabic:
      return "arabic";
    case Language::Danish:
      return "danish";
    case Language::Dutch:
      return "dutch";
    case Language::English:
      return "english";
    case Language::Finnish:
      return "finnish";
    case Language::French:
      return "french";
    case Language::German:
      return "german";
    case Language::Greek:
      return "greek";
    case Language::Hungarian:
      return "hungarian";
    case Language::Italian:
      return "italian";
    case Language::Norwegian:
      return "norwegian";
    case Language::Portuguese:
      return "portuguese";
    case Language::Romanian:
      return "romanian";
    case Language::Russian:
      return "russian";
    case Language::Spanish:
      return "spanish";
    case Language::Swedish:
      return "swedish";
    case Language::Tamil:
      return "tamil";
    case Language::Turkish:
      return "turkish";
  }
  // Reached only when language holds a value outside the enumerators, such as one cast from a
  // stored number.
  MORVANE_CHECK(false, "assertion failed: Language holds one of its enumerators");
  return {};
}

SnowballStemmer::SnowballStemmer(Language language)
    : language_(language), native_(open_stemmer(language)) {}

SnowballStemmer::SnowballStemmer(const SnowballStemmer& other)
    : language_(other.language_), native_(open_stemmer(other.language_)) {}

SnowballStemmer::SnowballStemmer(SnowballStemmer&& other) noexcept
    : language_(other.language_), native_(std::exchange(other.native_, nullptr)) {}

// The parameter is a copy or a moved value. After the swaps it holds the old handle and frees it
// on return.
SnowballStemmer& SnowballStemmer::operator=(SnowballStemmer other) noexcept {
  std::swap(language_, other.language_);
  std::swap(native_, other.native_);
  return *this;
}

SnowballStemmer::~SnowballStemmer() {
  if (native_ != nullptr) sb_stemmer_delete(native_);
}

void SnowballStemmer::stem(std::string& text) {
  // sb_stemmer_stem takes an int length, so longer texts are left as they are.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return;
  const sb_symbol* stemmed = sb_stemmer_stem(
      native_, reinterpret_cast<const sb_symbol*>(text.data()), static_cast<int>(text.size()));
  if (stemmed == nullptr) return;
  // The result buffer belongs to the native stemmer, so it is copied out using the length the
  // stemmer reports.
  text.assign(reinterpret_cast<const char*>(stemmed),
              static_cast<std::size_t>(sb_stemmer_length(native_)));
}

}  // namespace morvane
