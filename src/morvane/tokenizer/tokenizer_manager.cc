/*
 * Implements the analyzer registry. The constructor allocates a fresh Registry. make_default fills
 * one with the built-in chains. register_tokenizer writes under the exclusive lock, and get reads
 * under the shared lock and returns a clone. All state sits behind the shared_ptr, so copies of a
 * manager see each other's registrations, while separately constructed managers never do.
 */
#include "morvane/tokenizer/tokenizer_manager.h"

#include <mutex>

#include "morvane/tokenizer/lower_caser.h"
#include "morvane/tokenizer/raw_tokenizer.h"
#include "morvane/tokenizer/remove_long_filter.h"
#include "morvane/tokenizer/simple_tokenizer.h"
#include "morvane/tokenizer/stemmer.h"
#include "morvane/tokenizer/whitespace_tokenizer.h"

namespace morvane {
namespace {

// Tokens of this many bytes or more are dropped by the built-in analyzers:
// such words are almost always noise (hashes, base64, run-together text).
constexpr std::size_t DEFAULT_REMOVE_TOKEN_LENGTH = 40;

}  // namespace

// Each constructed manager owns a new, empty Registry; only copying a manager shares it.
TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {}

// Builds a new registry on every call, so a name registered on one returned manager is absent from
// the next one (the test checks this with "keyword").
TokenizerManager TokenizerManager::make_default() {
  TokenizerManager manager;
  manager.register_tokenizer("raw", TextAnalyzer(RawTokenizer{}));
  manager.register_tokenizer("default",
                             TextAnalyzer::builder(SimpleTokenizer{})
                                 .filter(RemoveLongFilter::limit(DEFAULT_REMOVE_TOKEN_LENGTH))
                                 .filter(LowerCaser{})
                                 .build());
  // Same chain as "default" with the English Stemmer appended, so the stemmer sees lowercased
  // tokens ("Dogs" comes out as "dog" in the tests).
  manager.register_tokenizer("en_stem",
                             TextAnalyzer::builder(SimpleTokenizer{})
                                 .filter(RemoveLongFilter::limit(DEFAULT_REMOVE_TOKEN_LENGTH))
                                 .filter(LowerCaser{})
                                 .filter(Stemmer(Language::English))
                                 .build());
  manager.register_tokenizer("whitespace", TextAnalyzer(WhitespaceTokenizer{}));
  return manager;
}

// Lookup by string_view works without building a std::string because the map's comparator is
// std::less<>. A key string is allocated only when the name is new; an existing entry is
// overwritten in place.
void TokenizerManager::register_tokenizer(std::string_view name, TextAnalyzer analyzer) {
  std::unique_lock lock(registry_->mu);
  auto it = registry_->analyzers.find(name);
  if (it == registry_->analyzers.end()) {
    registry_->analyzers.emplace(std::string(name), std::move(analyzer));
  } else {
    it->second = std::move(analyzer);
  }
}

// The clone is taken while the shared lock is held, so the caller gets its own analyzer. A later
// register_tokenizer under the same name does not change an analyzer already returned.
std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  std::shared_lock lock(registry_->mu);
  auto it = registry_->analyzers.find(name);
  // Names match exactly: an empty or near-miss name such as "en_stemmer" gives nullopt.
  if (it == registry_->analyzers.end()) return std::nullopt;
  return it->second.clone();
}

}  // namespace morvane
