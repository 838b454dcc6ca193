// TokenizerManager: the registry from analyzer name to TextAnalyzer.
//
// Text fields name their analyzer; the segment writer and query parsing look
// it up here and each takes its own clone, so analyzers are never shared.
// The manager is a handle: copies share one registry (as an index and its
// writer share theirs). All members are thread-safe: get() takes the shared
// lock, register_tokenizer() the exclusive one.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "morvane/tokenizer/text_analyzer.h"

namespace morvane {

class TokenizerManager {
 public:
  // An empty registry.
  TokenizerManager();

  // A new registry holding the built-in analyzers, registered in this order:
  // "raw" (RawTokenizer), "default" (SimpleTokenizer, RemoveLongFilter 40,
  // LowerCaser), "en_stem" (as "default", then the English Stemmer) and
  // "whitespace" (WhitespaceTokenizer).
  static TokenizerManager make_default();

  // Inserts `analyzer` under `name`, replacing any analyzer of that name.
  void register_tokenizer(std::string_view name, TextAnalyzer analyzer);

  // A clone of the analyzer registered under `name`, or nullopt.
  std::optional<TextAnalyzer> get(std::string_view name) const;

 private:
  struct Registry {
    mutable std::shared_mutex mu;
    // Guarded by mu.
    std::map<std::string, TextAnalyzer, std::less<>> analyzers;
  };
  std::shared_ptr<Registry> registry_;
};

}  // namespace morvane
