/*
 * Converts facets between the text form, a segment list and the 0x00-joined encoded form, and
 * tests ancestry directly on the encoded bytes. Parsing drops a backslash and keeps the next
 * character literally. Printing puts a backslash before any '/' or '\' inside a segment.
 */
#include "morvane/schema/facet.h"

namespace morvane {

Result<Facet, FacetParseError> Facet::from_text(std::string_view text) {
  if (text.empty() || text.front() != '/') return Err(FacetParseError(std::string(text)));
  std::string encoded;
  encoded.reserve(text.size());
  bool escaped = false;
  // The loop starts at 1 to skip the leading '/'. A NUL byte is rejected even right after a
  // backslash, since in the encoded form it would read as a separator.
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == FACET_SEP_BYTE) return Err(FacetParseError(std::string(text)));
    if (escaped) {
      encoded.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '/') {
      encoded.push_back(FACET_SEP_BYTE);
    } else {
      encoded.push_back(c);
    }
  }
  // A trailing lone backslash, as in "/a\", has nothing left to escape, so parsing fails.
  if (escaped) return Err(FacetParseError(std::string(text)));
  return Facet(std::move(encoded));
}

Result<Facet, FacetParseError> Facet::from_path(std::span<const std::string_view> segments) {
  std::string encoded;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].find(FACET_SEP_BYTE) != std::string_view::npos) {
      return Err(FacetParseError(std::string(segments[i])));
    }
    // A single empty segment adds no bytes and yields the root. Two empty segments yield one
    // separator byte, which displays as "//".
    if (i > 0) encoded.push_back(FACET_SEP_BYTE);
    encoded.append(segments[i]);
  }
  return Facet(std::move(encoded));
}

bool Facet::is_prefix_of(const Facet& other) const {
  if (other.encoded_.size() <= encoded_.size()) return false;
  if (other.encoded_.compare(0, encoded_.size(), encoded_) != 0) return false;
  // After the bytes match, the next byte of other must be a separator, so /a does not claim /ab.
  // The root has an empty encoding and is a prefix of any longer facet.
  return is_root() || other.encoded_[encoded_.size()] == FACET_SEP_BYTE;
}

std::vector<std::string_view> Facet::to_path() const {
  std::vector<std::string_view> segments;
  if (is_root()) return segments;
  std::string_view rest = encoded_;
  while (true) {
    const size_t sep = rest.find(FACET_SEP_BYTE);
    segments.push_back(rest.substr(0, sep));
    // Only the last segment has no separator after it, and that ends the loop. A trailing
    // separator therefore yields a final empty segment.
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return segments;
}

std::string Facet::to_string() const {
  if (is_root()) return "/";
  std::string text;
  text.reserve(encoded_.size() + 1);
  text.push_back('/');
  for (char c : encoded_) {
    if (c == FACET_SEP_BYTE) {
      text.push_back('/');
    } else {
      if (c == '/' || c == '\\') text.push_back('\\');
      text.push_back(c);
    }
  }
  return text;
}

}  // namespace morvane
