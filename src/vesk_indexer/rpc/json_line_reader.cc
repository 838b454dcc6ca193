/*
 * Parses one line of JSON into a DOM through nlohmann's SAX interface, passing every event through
 * LimitedSax to the library's DOM builder. LimitedSax tracks nesting so it can stop once
 * MAX_JSON_DEPTH is passed. It also rejects a repeated top-level key from a list the caller gives,
 * and it keeps the library's parse error text instead of throwing. parse_json_line returns the DOM
 * or that text. When the depth limit is passed, depth_error rescans the raw line to report where.
 */
#include "vesk_indexer/rpc/json_line_reader.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace vesk {
namespace {

using Json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Line and column (1-based, columns counted in bytes) of the bracket that
// opens nesting level MAX_JSON_DEPTH + 1, scanning outside strings.
std::string depth_error(std::string_view line) {
  // Only brackets outside string literals count; `escaped` remembers a backslash so that an
  // escaped quote inside a string does not end it.
  int depth = 0;
  size_t line_no = 1;
  size_t line_start = 0;
  bool in_string = false;
  bool escaped = false;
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
      if (++depth > MAX_JSON_DEPTH) {
        return fmt::format("recursion limit exceeded at line {}, column {}", line_no, i - line_start + 1);
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  // Reached only when the scan finds no bracket past the limit.
  return "recursion limit exceeded";
}

// Builds the DOM like nlohmann's own parser, but stops at the depth limit and
// on repeated record fields, and keeps the error text instead of throwing.
class LimitedSax {
 public:
  // `line` and the array behind `fields` are not copied, so both must outlive the parse;
  // parse_json_line keeps them alive for its whole call.
  LimitedSax(Json& root, std::string_view line, std::initializer_list<std::string_view> fields)
      : dom_(root, /*allow_exceptions=*/false), line_(line), fields_(fields) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    // Only keys of the outermost object (depth 1) are checked, and only keys named in `fields`; an
    // empty list turns the check off. With fields {"id"}, {"id":1,"id":2} fails with "duplicate
    // field `id`", but a repeated "id" inside a nested object, or any repeated key not in the
    // list, goes straight to the DOM builder.
    if (depth_ == 1 && fields_.size() != 0 &&
        std::find(fields_.begin(), fields_.end(), k) != fields_.end()) {
      if (std::find(seen_.begin(), seen_.end(), k) != seen_.end()) {
        error_ = fmt::format("duplicate field `{}`", k);
        return false;
      }
      seen_.push_back(k);
    }
    return dom_.key(k);
  }
  bool end_object() {
    // Mirrors the increment in enter(), so depth_ always equals the current nesting level.
    --depth_;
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
  // Returning false stops the parse; the message is kept for parse_json_line to return.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = strip_exception_id(ex.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Runs before the DOM builder sees the bracket, so a level past the limit is never built.
  bool enter() {
    if (++depth_ > MAX_JSON_DEPTH) {
      error_ = depth_error(line_);
      return false;
    }
    return true;
  }

  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  static std::string strip_exception_id(std::string_view what) {
    // Only a leading "[...] " tag is removed; text without one is returned unchanged.
    if (!what.empty() && what.front() == '[') {
      size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
  }

  DomParser dom_;
  std::string_view line_;
  std::initializer_list<std::string_view> fields_;
  std::vector<std::string> seen_;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

morvane::Result<Json, std::string> parse_json_line(std::string_view line,
                                                   std::initializer_list<std::string_view> record_fields) {
  Json root;
  LimitedSax sax(root, line, record_fields);
  // Strict mode makes anything after the first complete value, other than white space, a parse
  // error.
  bool ok = Json::sax_parse(line.begin(), line.end(), &sax, nlohmann::detail::input_format_t::json,
                            /*strict=*/true);
  if (!ok) {
    // A failure that stored no message, such as a refusal from the DOM builder, gets this generic
    // text.
    if (sax.error().empty()) return morvane::Err(std::string("invalid JSON"));
    return morvane::Err(sax.error());
  }
  return root;
}

}  // namespace vesk
