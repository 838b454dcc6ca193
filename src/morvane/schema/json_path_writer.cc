/*
 * Builds encoded JSON paths key by key, recording where each key began so pop can cut the path
 * back. It also turns a dotted text path into that form through split_json_path.
 */
#include "morvane/schema/json_path_writer.h"

#include <algorithm>

namespace morvane {

void JsonPathWriter::push(std::string_view key) {
  const size_t start = path_.size();
  // The recorded start lies before the separator, so pop removes the separator together with the
  // key.
  key_starts_.push_back(start);
  if (key_starts_.size() > 1) path_.push_back(JSON_PATH_SEGMENT_SEP);
  const size_t key_start = path_.size();
  path_.append(key);
  // Only the new key's own characters are scanned, so separators already in the path are left
  // alone. For example, "a.b" becomes a 0x01 b.
  if (expand_dots_)
    std::replace(path_.begin() + key_start, path_.end(), '.', JSON_PATH_SEGMENT_SEP);
}

void JsonPathWriter::pop() {
  if (key_starts_.empty()) return;
  path_.resize(key_starts_.back());
  key_starts_.pop_back();
}

std::vector<std::string> split_json_path(std::string_view text) {
  std::vector<std::string> keys(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A dot after a backslash is copied into the current key instead of starting a new one. Keys
    // are not trimmed, so "a..b" gives an empty middle key.
    if (c == '\\' && i + 1 < text.size()) {
      keys.back().push_back(text[++i]);
    } else if (c == '.') {
      keys.emplace_back();
    } else {
      keys.back().push_back(c);
    }
  }
  return keys;
}

std::string encode_json_path(std::string_view text, bool expand_dots) {
  JsonPathWriter writer = JsonPathWriter::with_expand_dots(expand_dots);
  // With expand_dots on, push turns an escaped dot back into a separator, so "a\.b" and "a.b"
  // encode alike.
  for (const std::string& key : split_json_path(text)) writer.push(key);
  return std::string(writer.as_str());
}

}  // namespace morvane
