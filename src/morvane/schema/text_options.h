// Options of text fields: TextFieldIndexing (how the text is inverted),
// FastFieldTextOptions (whether and how it goes into the columnar store) and
// TextOptions, which holds both plus the stored and coerce flags.
//
// JsonObjectOptions reuses TextFieldIndexing and FastFieldTextOptions for the
// text leaves of JSON objects. Plain value types; setters return *this so that
// options can be built in one expression. The serialized form lives in
// schema_json.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morvane/schema/index_record_option.h"

namespace morvane {

// The analyzer name text is indexed with when none is given.
inline constexpr std::string_view DEFAULT_TOKENIZER_NAME = "default";

// How a text field (or the text leaves of a JSON field) is indexed.
class TextFieldIndexing {
 public:
  // record Basic, field norms on, tokenizer "default".
  TextFieldIndexing() = default;

  TextFieldIndexing& set_tokenizer(std::string_view tokenizer_name) {
    tokenizer_ = std::string(tokenizer_name);
    return *this;
  }
  TextFieldIndexing& set_index_option(IndexRecordOption record) {
    record_ = record;
    return *this;
  }
  TextFieldIndexing& set_fieldnorms(bool fieldnorms) {
    fieldnorms_ = fieldnorms;
    return *this;
  }

  const std::string& tokenizer() const { return tokenizer_; }
  IndexRecordOption index_option() const { return record_; }
  bool fieldnorms() const { return fieldnorms_; }

  friend bool operator==(const TextFieldIndexing&, const TextFieldIndexing&) = default;

 private:
  IndexRecordOption record_ = IndexRecordOption::Basic;
  bool fieldnorms_ = true;
  std::string tokenizer_{DEFAULT_TOKENIZER_NAME};
};

// Whether a text value goes into the fast field, and through which analyzer.
// Either IsEnabled(bool) or EnabledWithTokenizer(name); default IsEnabled(false).
class FastFieldTextOptions {
 public:
  FastFieldTextOptions() = default;
  static FastFieldTextOptions is_enabled(bool enabled) { return FastFieldTextOptions(enabled, {}); }
  static FastFieldTextOptions enabled_with_tokenizer(std::string_view tokenizer_name) {
    return FastFieldTextOptions(true, std::string(tokenizer_name));
  }

  // Anything but IsEnabled(false).
  bool is_fast() const { return enabled_; }
  // The normalizing analyzer of EnabledWithTokenizer, or nullopt.
  const std::optional<std::string>& tokenizer() const { return tokenizer_; }

  friend bool operator==(const FastFieldTextOptions&, const FastFieldTextOptions&) = default;

 private:
  FastFieldTextOptions(bool enabled, std::optional<std::string> tokenizer)
      : enabled_(enabled), tokenizer_(std::move(tokenizer)) {}

  bool enabled_ = false;
  // Set only in the EnabledWithTokenizer form (then enabled_ is true).
  std::optional<std::string> tokenizer_;
};

class TextOptions {
 public:
  // Not indexed, not stored, not fast, no coercion.
  TextOptions() = default;

  TextOptions& set_indexing_options(TextFieldIndexing indexing) {
    indexing_ = std::move(indexing);
    indexed_ = true;
    return *this;
  }
  // Removes the indexing options: the field is then not indexed.
  TextOptions& clear_indexing_options() {
    indexing_ = TextFieldIndexing();
    indexed_ = false;
    return *this;
  }
  TextOptions& set_stored(bool stored = true) {
    stored_ = stored;
    return *this;
  }
  // Marks the field fast; with a tokenizer name the text is normalized by that
  // analyzer before it is written to the fast field.
  TextOptions& set_fast(std::optional<std::string_view> tokenizer_name = std::nullopt) {
    fast_ = tokenizer_name ? FastFieldTextOptions::enabled_with_tokenizer(*tokenizer_name)
                           : FastFieldTextOptions::is_enabled(true);
    return *this;
  }
  TextOptions& set_fast_options(FastFieldTextOptions fast) {
    fast_ = std::move(fast);
    return *this;
  }
  TextOptions& set_coerce(bool coerce = true) {
    coerce_ = coerce;
    return *this;
  }

  // The indexing options, or nullptr when the field is not indexed.
  const TextFieldIndexing* get_indexing_options() const { return indexed_ ? &indexing_ : nullptr; }
  bool is_stored() const { return stored_; }
  bool is_fast() const { return fast_.is_fast(); }
  const FastFieldTextOptions& fast_options() const { return fast_; }
  // The fast field's normalizing analyzer, if one is named.
  const std::optional<std::string>& get_fast_field_tokenizer_name() const {
    return fast_.tokenizer();
  }
  bool should_coerce() const { return coerce_; }

  friend bool operator==(const TextOptions&, const TextOptions&) = default;

 private:
  // indexing_ is meaningful only when indexed_ is set (and default
  // otherwise, so that equality compares what matters).
  bool indexed_ = false;
  TextFieldIndexing indexing_;
  bool stored_ = false;
  FastFieldTextOptions fast_;
  bool coerce_ = false;
};

}  // namespace morvane
