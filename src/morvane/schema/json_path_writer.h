// JsonPathWriter: builds the encoded path of a leaf inside a JSON object
// field, as terms and fast-field column names carry it.
//
// Encoded form: the keys from the field's root to the leaf joined by the byte
// 0x01, with no leading separator; when expand-dots is on, every '.' inside a
// key becomes 0x01 too, so {"a.b": x} and {"a": {"b": x}} give the same path.
// Terms end the path with the byte 0x00 (set_end) before the leaf's type code.
// A path must not contain 0x00 when it goes into a term; keys holding NUL
// are skipped by the indexer (Term::append_json_path checks).
//
// Owned by one indexing or query-building call; not shared between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

inline constexpr char JSON_PATH_SEGMENT_SEP = '\x01';
inline constexpr char JSON_END_OF_PATH = '\0';

class JsonPathWriter {
 public:
  JsonPathWriter() = default;
  static JsonPathWriter with_expand_dots(bool expand_dots) {
    JsonPathWriter writer;
    writer.expand_dots_ = expand_dots;
    return writer;
  }

  // Only affects keys pushed afterwards.
  void set_expand_dots(bool expand_dots) { expand_dots_ = expand_dots; }

  // Appends a key: 0x01 unless it is the first key, then the key (with '.'
  // turned into 0x01 when expand-dots is on).
  void push(std::string_view key);

  // Leaves the last key: the path goes back to what it was before that push
  // (a set_end after it is dropped as well). No-op on an empty path.
  void pop();

  // Appends the end-of-path byte 0x00.
  void set_end() { path_.push_back(JSON_END_OF_PATH); }

  // Empties the path, keeping the expand-dots flag.
  void clear() {
    path_.clear();
    key_starts_.clear();
  }

  std::string_view as_str() const { return path_; }
  bool is_empty() const { return path_.empty(); }
  size_t depth() const { return key_starts_.size(); }

 private:
  std::string path_;
  // Where each pushed key starts in path_ (its separator included).
  std::vector<size_t> key_starts_;
  bool expand_dots_ = false;
};

// Splits the text form of a path into its keys: '.' separates keys and a
// backslash makes the next character literal ("a\.b.c" gives "a.b" and "c");
// a trailing lone backslash is kept as is. An empty text gives one empty key.
std::vector<std::string> split_json_path(std::string_view text);

// The encoded path (keys joined by 0x01, expand-dots applied to each key) of
// the text form `text`, without the end-of-path byte.
std::string encode_json_path(std::string_view text, bool expand_dots);

}  // namespace morvane
