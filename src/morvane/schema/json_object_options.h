// JsonObjectOptions: the options of JSON object fields.
//
// `indexing` applies to the text leaves and decides whether the object is
// indexed at all; `expand_dots_enabled` makes a '.' inside a key a path
// separator, so {"a.b": 1} and {"a": {"b": 1}} give the same path. Plain
// value type; setters return *this. Serialized form in schema_json.h.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "morvane/schema/text_options.h"

namespace morvane {

class JsonObjectOptions {
 public:
  // Not stored, not indexed, not fast, dots not expanded.
  JsonObjectOptions() = default;

  JsonObjectOptions& set_stored(bool stored = true) {
    stored_ = stored;
    return *this;
  }
  JsonObjectOptions& set_indexing_options(TextFieldIndexing indexing) {
    indexing_ = std::move(indexing);
    indexed_ = true;
    return *this;
  }
  JsonObjectOptions& clear_indexing_options() {
    indexing_ = TextFieldIndexing();
    indexed_ = false;
    return *this;
  }
  JsonObjectOptions& set_fast(std::optional<std::string_view> tokenizer_name = std::nullopt) {
    fast_ = tokenizer_name ? FastFieldTextOptions::enabled_with_tokenizer(*tokenizer_name)
                           : FastFieldTextOptions::is_enabled(true);
    return *this;
  }
  JsonObjectOptions& set_fast_options(FastFieldTextOptions fast) {
    fast_ = std::move(fast);
    return *this;
  }
  JsonObjectOptions& set_expand_dots_enabled(bool enabled = true) {
    expand_dots_enabled_ = enabled;
    return *this;
  }

  bool is_stored() const { return stored_; }
  // The indexing options of the text leaves, or nullptr when the object is
  // not indexed.
  const TextFieldIndexing* get_text_indexing_options() const {
    return indexed_ ? &indexing_ : nullptr;
  }
  bool is_indexed() const { return indexed_; }
  bool is_fast() const { return fast_.is_fast(); }
  const FastFieldTextOptions& fast_options() const { return fast_; }
  const std::optional<std::string>& get_fast_field_tokenizer_name() const {
    return fast_.tokenizer();
  }
  bool is_expand_dots_enabled() const { return expand_dots_enabled_; }

  friend bool operator==(const JsonObjectOptions&, const JsonObjectOptions&) = default;

 private:
  bool stored_ = false;
  // Meaningful only when indexed_ is set (default otherwise).
  bool indexed_ = false;
  TextFieldIndexing indexing_;
  FastFieldTextOptions fast_;
  bool expand_dots_enabled_ = false;
};

}  // namespace morvane
