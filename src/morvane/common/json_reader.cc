/*
 * Parses JSON through nlohmann's SAX interface, forwarding each event to its DOM builder while
 * counting nesting depth and tracking keys per open object. The first check that fails records its
 * text and returns false, which stops the parse, and read_json then returns that text instead of
 * the half-built value. The position in the depth error comes from a separate scan of the whole
 * input text.
 */
#include "morvane/common/json_reader.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace morvane {
namespace {

using Json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Line and column (1-based, columns counted in bytes) of the bracket that
// opens nesting level max_depth + 1, scanning outside strings.
std::string depth_error(std::string_view line, int max_depth) {
  int depth = 0;
  size_t line_no = 1;
  size_t line_start = 0;
  bool in_string = false;
  bool escaped = false;
  // Characters inside strings, escaped quotes included, are skipped, so only structural brackets
  // change depth. Example: "[[[[]]]]" with max_depth 3 reaches depth 4 at index 3, column 4.
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '\n') { ++line_no; line_start = i + 1; }
    else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        return fmt::format("recursion limit exceeded at line {}, column {}", line_no, i - line_start + 1);
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  // Reached only if the scan finds no bracket past the limit.
  return "recursion limit exceeded";
}

// Builds the DOM like nlohmann's own parser, but stops at the depth limit and
// on refused repeated keys, and keeps the error text instead of throwing.
class LimitedSax {
 public:
  LimitedSax(Json& root, std::string_view text, const JsonReadOptions& options)
      : dom_(root, /*allow_exceptions=*/false), text_(text), options_(options) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    // Each object gets its own key list, so the same key in sibling or nested objects is not a
    // repeat.
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    // Only keys that must not repeat are recorded and searched; other keys go straight to the
    // builder.
    if (refuses_repeat_of(k)) {
      std::vector<std::string>& seen = keys_.back();
      if (std::find(seen.begin(), seen.end(), k) != seen.end()) {
        error_ = fmt::format("duplicate field `{}`", k);
        return false;
      }
      seen.push_back(k);
    }
    return dom_.key(k);
  }
  bool end_object() {
    // Runs only for objects whose start succeeded, since a false return stops the parse, so depth_
    // and keys_ stay paired with start_object.
    --depth_;
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!enter()) return false;
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = strip_exception_id(ex.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    // depth_ counts open arrays and objects including this one, so with max_depth 3 the fourth
    // nested bracket fails.
    if (++depth_ > options_.max_depth) {
      error_ = depth_error(text_, options_.max_depth);
      return false;
    }
    return true;
  }

  bool refuses_repeat_of(const std::string& k) const {
    if (options_.reject_duplicate_keys) return true;
    const auto& fields = options_.record_fields;
    // depth_ is 1 only while the innermost open container is the top-level value, so record fields
    // are checked only when that value is an object.
    return depth_ == 1 && std::find(fields.begin(), fields.end(), k) != fields.end();
  }

  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  static std::string strip_exception_id(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
      size_t close = what.find("] ");
      // A text without the "] " separator is kept whole.
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
  }

  DomParser dom_;
  std::string_view text_;
  const JsonReadOptions& options_;
  // Keys seen so far in each open object, innermost last.
  std::vector<std::vector<std::string>> keys_;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

Result<Json, std::string> read_json(std::string_view text, const JsonReadOptions& options) {
  Json root;
  LimitedSax sax(root, text, options);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                            /*strict=*/true);
  if (!ok) {
    // Falls back to a fixed text when the parse failed without any of this class's checks
    // recording one.
    if (sax.error().empty()) return Err(std::string("invalid JSON"));
    return Err(sax.error());
  }
  return root;
}

}  // namespace morvane
