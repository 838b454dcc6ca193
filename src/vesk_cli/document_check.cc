/*
 * Decides whether one line of input is a JSON object whose top-level member names are all schema
 * fields. check first runs scan, a single pass over the bytes that keeps only a stack of open
 * containers and builds no values. Only when scan answers Unsure does it run the nlohmann SAX
 * parser through ParseCheck, whose result names the problem. The scanner may therefore refuse
 * valid text but must not accept invalid text. The parser has the final word, which is also how
 * escaped member names get through.
 */
#include "vesk_cli/document_check.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::cli {

using Json = nlohmann::json;

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not a hex digit; hex4 refuses on it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte-level cursor over one line. Every function returns false on invalid
// input and leaves `pos` past what it accepted.
struct Scanner {
  const unsigned char* p;
  const unsigned char* end;

  void skip_ws() {
    while (p < end && is_ws(static_cast<char>(*p))) ++p;
  }

  // Reads exactly four hex digits, so "00e9" gives 0xE9, and moves past them only when all four
  // are valid.
  bool hex4(uint32_t& out) {
    if (end - p < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(static_cast<char>(p[i]));
      if (v < 0) return false;
      out = out * 16 + static_cast<uint32_t>(v);
    }
    p += 4;
    return true;
  }

  // One well-formed UTF-8 sequence starting at a byte >= 0x80.
  bool utf8() {
    // The lead byte sets how many continuation bytes follow and the allowed range of the first
    // one. E0 and F0 raise its minimum to exclude overlong forms; ED lowers its maximum to exclude
    // surrogates; F4 lowers it to stay within U+10FFFF. C0, C1, F5 and above, and bare
    // continuation bytes all fail.
    const unsigned char c = *p;
    int extra = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c == 0xE0) {
      extra = 2, low = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      extra = 2;
    } else if (c == 0xED) {
      extra = 2, high = 0x9F;
    } else if (c == 0xF0) {
      extra = 3, low = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      extra = 3;
    } else if (c == 0xF4) {
      extra = 3, high = 0x8F;
    } else {
      return false;
    }
    // The lead byte and all the extra bytes must lie before end. For C3 A9, extra is 1 and A9 is
    // within 80-BF, so p moves two bytes.
    if (end - p <= extra) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i <= extra; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += extra + 1;
    return true;
  }

  // A string after its opening quote; `escaped` tells whether it held escapes.
  bool string(bool& escaped) {
    escaped = false;
    while (p < end) {
      const unsigned char c = *p;
      if (c == '"') {
        ++p;
        return true;
      }
      // Raw control bytes below 0x20 are invalid inside a JSON string.
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (++p == end) return false;
        const char e = static_cast<char>(*p++);
        if (e == 'u') {
          uint32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs a low one right after it.
            if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
            p += 2;
            if (!hex4(unit) || unit < 0xDC00 || unit > 0xDFFF) return false;
          }
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return false;
        }
        continue;
      }
      if (c >= 0x80) {
        if (!utf8()) return false;
        continue;
      }
      ++p;
    }
    // Reaching end before the closing quote means the string is unterminated.
    return false;
  }

  bool number() {
    if (p < end && *p == '-') ++p;
    if (p == end) return false;
    // A leading 0 is consumed on its own. In "01", number stops before the 1, and the caller then
    // refuses the 1 where a comma or closer is expected.
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (p < end && is_digit(static_cast<char>(*p))) ++p;
    } else {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      // A fraction and an exponent each need at least one digit, so "1." and "1e" fail.
      if (p == end || !is_digit(static_cast<char>(*p))) return false;
      while (p < end && is_digit(static_cast<char>(*p))) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p == end || !is_digit(static_cast<char>(*p))) return false;
      while (p < end && is_digit(static_cast<char>(*p))) ++p;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p), word.size()) != word) return false;
    p += word.size();
    return true;
  }

  // A scalar value at p (strings included).
  bool scalar() {
    bool escaped = false;
    // Callers make sure p < end. Any byte that starts no string or literal goes to number, which
    // refuses it unless it is '-' or a digit.
    switch (*p) {
      case '"':
        ++p;
        return string(escaped);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }
};

}  // namespace

// Iterative, so deep nesting needs no recursion. open holds the containers, and each turn of the
// outer loop reads one member or element, then any commas or closers after it.
DocumentCheck::Scan DocumentCheck::scan(std::string_view text) const {
  Scanner s{reinterpret_cast<const unsigned char*>(text.data()),
            reinterpret_cast<const unsigned char*>(text.data() + text.size())};
  s.skip_ws();
  // Anything but an object at the top is left to the parser, which names that problem.
  if (s.p == s.end || *s.p != '{') return Scan::Unsure;
  // The open containers, innermost last: '{' or '['. The loop stands before a
  // member (in an object) or an element (in an array).
  std::vector<char> open;
  open.reserve(16);
  ++s.p;
  open.push_back('{');
  bool first = true;
  for (;;) {
    s.skip_ws();
    if (s.p == s.end) return Scan::Unsure;
    const char closer = open.back() == '{' ? '}' : ']';
    // first is true just after an opener, and only there may the closer come at once. After a
    // comma it is false, which refuses a trailing comma such as {"a":1,}.
    if (first && *s.p == static_cast<unsigned char>(closer)) {
      // An empty container: the loop below closes it.
    } else {
      if (open.back() == '{') {
        if (*s.p != '"') return Scan::Unsure;
        const unsigned char* key = ++s.p;
        bool escaped = false;
        if (!s.string(escaped)) return Scan::Unsure;
        // Only top-level names are checked against the schema. A name with escapes could equal a
        // field once decoded, so it is left to the parser; raw UTF-8 bytes compare directly with
        // the field names.
        if (open.size() == 1) {
          if (escaped) return Scan::Unsure;
          // The length s.p - key - 1 leaves out the closing quote that string consumed.
          const std::string name(reinterpret_cast<const char*>(key), static_cast<std::size_t>(s.p - key - 1));
          if (fields_.count(name) == 0) return Scan::Unsure;
        }
        s.skip_ws();
        if (s.p == s.end || *s.p != ':') return Scan::Unsure;
        ++s.p;
        s.skip_ws();
        if (s.p == s.end) return Scan::Unsure;
      }
      // The value of the member or element.
      if (*s.p == '{' || *s.p == '[') {
        // A nested container is pushed, and the loop restarts at its first member or element.
        open.push_back(static_cast<char>(*s.p));
        ++s.p;
        first = true;
        continue;
      }
      if (!s.scalar()) return Scan::Unsure;
    }
    // After a value (or an empty container): a comma, or closers.
    for (;;) {
      // One value may be followed by several closers in a row, such as ]]}. Each closer pops a
      // container, and once the outer object closes only whitespace may remain.
      s.skip_ws();
      if (s.p == s.end) return Scan::Unsure;
      const char close = open.back() == '{' ? '}' : ']';
      if (*s.p == ',') {
        ++s.p;
        first = false;
        break;
      }
      if (*s.p != static_cast<unsigned char>(close)) return Scan::Unsure;
      ++s.p;
      open.pop_back();
      if (open.empty()) {
        s.skip_ws();
        return s.p == s.end ? Scan::Ok : Scan::Unsure;
      }
    }
  }
}

namespace {

// nlohmann's SAX parser, stopping at the first problem and naming it.
class ParseCheck : public nlohmann::json_sax<Json> {
 public:
  // Holds a reference to the fields, so it must not outlive the DocumentCheck; parse_check creates
  // and uses it within one expression.
  explicit ParseCheck(const std::unordered_set<std::string>& fields) : fields_(fields) {}

  std::optional<std::string> run(std::string_view text) {
    const bool ok = Json::sax_parse(text.begin(), text.end(), this);
    // sax_parse returns false when a callback stops it or the text is invalid; a false result with
    // no recorded problem gets the object message.
    if (!ok && !problem_) problem_ = "Document must be a JSON object";
    return problem_;
  }

  // Every scalar goes through value(), which refuses it only if it comes before the first object
  // has begun.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  // started_ is set by the first object, after which nested values of any kind are allowed.
  bool start_object(std::size_t) override {
    started_ = true;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  // An array before any object is refused just like a scalar.
  bool start_array(std::size_t) override {
    if (!value()) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // The name arrives decoded, so the escaped spelling of a field name matches it. Depth 1 is the
  // top-level object; deeper keys are not checked.
  bool key(string_t& name) override {
    if (depth_ == 1 && fields_.count(name) == 0) {
      problem_ = "Field not found: " + name;
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    // nlohmann's message, which contains "parse error", covers trailing text, truncation and bad
    // UTF-8.
    problem_ = error.what();
    return false;
  }

 private:
  // Only an object may be the first value of the text.
  bool value() {
    if (started_) return true;
    problem_ = "Document must be a JSON object";
    return false;
  }

  const std::unordered_set<std::string>& fields_;
  int depth_ = 0;
  bool started_ = false;
  std::optional<std::string> problem_;
};

}  // namespace

std::optional<std::string> DocumentCheck::parse_check(std::string_view text) const {
  return ParseCheck(fields_).run(text);
}

std::optional<std::string> DocumentCheck::check(std::string_view text) const {
  // The scanner's Ok is final. Unsure costs a full parse, which may still find the text valid, for
  // example a line with an escaped member name.
  if (scan(text) == Scan::Ok) return std::nullopt;
  return parse_check(text);
}

}  // namespace vesk::cli
