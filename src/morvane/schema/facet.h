// Facet: a hierarchical category such as /electronics/tv, the value of facet
// fields.
//
// A facet is a path of segments. Its encoded form, used in terms, documents
// and fast fields, joins the segments with the byte 0x00 and has no leading
// separator; the root facet (no segment) encodes as the empty string. Its text
// form is "/" followed by the segments joined by "/", where a "/" or "\" inside
// a segment is escaped with a backslash. Plain value type, ordered by its
// encoded bytes (a parent sorts before its descendants).
#pragma once

#include <compare>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/common/result.h"

namespace morvane {

// The separator of segments in the encoded form.
inline constexpr char FACET_SEP_BYTE = '\0';

// A text that is not a facet; to_string() gives
// "Failed to parse the facet string: 'TEXT'".
class FacetParseError {
 public:
  explicit FacetParseError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  std::string to_string() const { return "Failed to parse the facet string: '" + text_ + "'"; }
  friend bool operator==(const FacetParseError&, const FacetParseError&) = default;

 private:
  std::string text_;
};

class Facet {
 public:
  // The root facet "/".
  Facet() = default;
  static Facet root() { return Facet(); }

  // Parses the text form. Fails when the text does not start with '/', ends
  // in an unfinished escape, or contains a NUL character. "/" is the root;
  // "/a/" has the segments "a" and "".
  static Result<Facet, FacetParseError> from_text(std::string_view text);

  // The facet of these segments (no escaping involved). A segment containing
  // a NUL character fails. A single empty segment gives the root.
  static Result<Facet, FacetParseError> from_path(std::span<const std::string_view> segments);
  static Result<Facet, FacetParseError> from_path(
      std::initializer_list<std::string_view> segments) {
    return from_path(std::span<const std::string_view>(segments.begin(), segments.size()));
  }

  // Wraps an encoded facet (segments joined by 0x00), as stored in terms,
  // documents and fast fields. Every string is a valid encoding.
  static Facet from_encoded(std::string encoded) { return Facet(std::move(encoded)); }

  const std::string& encoded_str() const { return encoded_; }
  bool is_root() const { return encoded_.empty(); }

  // True when this facet is a strict ancestor of `other`: the root is an
  // ancestor of every other facet; /a of /a/b but not of /ab nor of /a.
  bool is_prefix_of(const Facet& other) const;

  // The segments, in order; empty for the root.
  std::vector<std::string_view> to_path() const;

  // The text form, e.g. "/a/b"; "/" for the root.
  std::string to_string() const;

  friend auto operator<=>(const Facet&, const Facet&) = default;

 private:
  explicit Facet(std::string encoded) : encoded_(std::move(encoded)) {}

  std::string encoded_;
};

}  // namespace morvane
