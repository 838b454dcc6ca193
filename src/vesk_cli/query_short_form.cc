/*
 * Turns the command line's short query form into the server's JSON query definition.
 * translate_query splits the text at white space outside quotes and gives each piece a field: a
 * leading name, else the default field. It gathers plain words on text fields into one pending
 * match and hands every other piece to piece_query, which picks phrase, prefix, fuzzy, match or a
 * typed term from the piece's shape and the field's schema type. The gathered words become one
 * match, inserted where the first word stood. A single clause is returned bare; several become a
 * boolean of should clauses.
 */
#include "vesk_cli/query_short_form.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace vesk::cli {

using Json = nlohmann::json;
using morvane::Err;
using morvane::Result;

namespace {

// Matches exactly the six ASCII white-space bytes, so no byte of a multi-byte UTF-8 character is
// ever taken as a separator.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// ASCII lower-casing is enough here: the server lower-cases "match" and
// "phrase" values itself; only prefixes are lower-cased on this side.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The cast keeps bytes of UTF-8 characters, which are negative as char on many platforms, within
  // the range std::tolower accepts.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Cuts the text into pieces at white space outside double quotes.
Result<std::vector<std::string>, std::string> split_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size()) break;
    std::string piece;
    bool quoted = false;
    // A quote toggles quoting and stays in the piece, so `a "b c" d` gives three pieces. It also
    // means body:"quick fox" stays one piece, and piece_query still sees its quotes.
    for (; i < text.size() && (quoted || !is_space(text[i])); ++i) {
      if (text[i] == '"') quoted = !quoted;
      piece += text[i];
    }
    // While quoting is open the loop runs on to the end of the text, so only the last piece can
    // fail here; for example ru"st is refused.
    if (quoted) return Err(fmt::format("unterminated quote in: {}", piece));
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

const SchemaField* find_field(const std::vector<SchemaField>& fields, std::string_view name) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const SchemaField& f) { return f.name == name; });
  return it == fields.end() ? nullptr : &*it;
}

template <class T>
bool parse_number(std::string_view text, T& out) {
  // The end check refuses trailing text such as "12x", and out-of-range values fail through ec.
  // from_chars takes no leading '+', and for unsigned types no '-', so "-1" is not a u64.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The "term" value of `word` for a field of type `type`.
Result<Json, std::string> typed_value(const SchemaField& field, const std::string& word) {
  if (field.type == "u64") {
    uint64_t v = 0;
    if (parse_number(word, v)) return Json(v);
  } else if (field.type == "i64") {
    int64_t v = 0;
    if (parse_number(word, v)) return Json(v);
  } else if (field.type == "f64") {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    // The emptiness test is needed because strtod on an empty word leaves end at its start, which
    // is also its end.
    if (!word.empty() && end == word.c_str() + word.size()) return Json(v);
  } else if (field.type == "bool") {
    if (word == "true") return Json(true);
    if (word == "false") return Json(false);
  } else {
    // Any other type, "str" among them, takes the word unchanged as a string.
    return Json(word);
  }
  return Err(fmt::format("{} is not a {} value for field {}", word, field.type, field.name));
}

struct Piece {
  std::string field;  // empty: the default field
  std::string body;
};

// The checks run in a fixed order: quoted phrase, stray quote, prefix, fuzzy, empty value, then
// match or term. `field` is null only when the schema is empty; such a field counts as text.
Result<Json, std::string> piece_query(const Piece& piece, const SchemaField* field, const std::string& field_name) {
  const std::string& body = piece.body;
  const bool text_field = field == nullptr || field->type == "text";
  if (body.size() >= 2 && body.front() == '"' && body.back() == '"') {
    const std::string inner = body.substr(1, body.size() - 2);
    // The inside of the quotes is split again only to count its words. For `"  "` that gives no
    // words, which is refused as an empty phrase.
    auto words = split_pieces(inner);
    if (!words || words->empty()) return Err(fmt::format("empty phrase: {}", body));
    // One quoted word is a plain word: a phrase needs two terms.
    if (words->size() == 1) return Json{{"type", "match"}, {"field", field_name}, {"value", inner}};
    return Json{{"type", "phrase"}, {"field", field_name}, {"value", inner}};
  }
  if (body.find('"') != std::string::npos) return Err(fmt::format("misplaced quote in: {}", body));
  // A lone "*" has no stem, so it falls through to match or term. The stem is lower-cased only on
  // text fields; "id:AB*" keeps "AB".
  if (body.size() >= 2 && body.back() == '*') {
    const std::string stem = body.substr(0, body.size() - 1);
    return Json{{"type", "prefix"}, {"field", field_name}, {"value", text_field ? ascii_lower(stem) : stem}};
  }
  // rfind takes the last tilde, and tilde > 0 keeps a piece such as "~1" from being fuzzy. "rust~"
  // gives distance 1, "rust~2" gives 2, and "rust~3" is refused. The fuzzy value itself is not
  // lower-cased.
  if (const std::size_t tilde = body.rfind('~'); tilde != std::string::npos && tilde > 0) {
    const std::string distance = body.substr(tilde + 1);
    if (distance.empty() || distance == "1" || distance == "2") {
      return Json{{"type", "fuzzy"},
                  {"field", field_name},
                  {"value", body.substr(0, tilde)},
                  {"distance", distance == "2" ? 2 : 1}};
    }
    return Err(fmt::format("fuzzy distance must be 1 or 2: {}", body));
  }
  // split_pieces never yields an empty piece, so an empty body comes only from a piece like
  // "title:".
  if (body.empty()) return Err(fmt::format("no value after {}:", piece.field));
  if (text_field) return Json{{"type", "match"}, {"field", field_name}, {"value", body}};
  MORVANE_ASSIGN_OR_RETURN(Json value, typed_value(*field, body));
  return Json{{"type", "term"}, {"field", field_name}, {"value", std::move(value)}};
}

}  // namespace

// Types form the outer loop, so a text field anywhere wins over a str field listed before it.
std::optional<std::string> default_search_field(const std::vector<SchemaField>& fields) {
  for (const char* type : {"text", "str"}) {
    for (const SchemaField& field : fields) {
      if (field.type == type) return field.name;
    }
  }
  return std::nullopt;
}

Result<Json, std::string> translate_query(std::string_view text, const std::vector<SchemaField>& fields,
                                          std::string_view default_field) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  // A blank text, or one made only of these four white-space characters, searches everything.
  if (start == std::string_view::npos) return Json{{"type", "all"}};
  if (text[start] == '{') {
    // Parsed without exceptions; a syntax error yields a discarded value. A valid object is
    // returned as it is, not checked against the schema.
    Json definition = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (definition.is_discarded() || !definition.is_object()) {
      return Err(std::string("the query starts with '{' but is not a JSON object"));
    }
    return definition;
  }

  MORVANE_ASSIGN_OR_RETURN(std::vector<std::string> pieces, split_pieces(text));
  std::vector<Json> clauses;
  std::string words;            // the plain words, for one "match"
  std::size_t words_slot = 0;   // where that "match" goes among the clauses
  for (const std::string& raw : pieces) {
    Piece piece{"", raw};
    const std::size_t colon = raw.find(':');
    // find('"') gives npos when there is no quote, and npos is greater than any colon. So body:"x"
    // splits at the colon, while "a:b" inside quotes does not, and neither does ":x" (colon > 0).
    if (colon != std::string::npos && colon > 0 && raw.find('"') > colon) {
      piece.field = raw.substr(0, colon);
      piece.body = raw.substr(colon + 1);
    }
    // Decided from the raw piece, so any field:value piece, quoted text, prefix or fuzzy is never
    // a plain word.
    const bool plain = piece.field.empty() && raw.front() != '"' && raw.back() != '*' &&
                       raw.find('~') == std::string::npos;
    // This applies to every piece without a field name, not only plain words: "rust*" with no
    // default field is refused too.
    if (piece.field.empty() && default_field.empty()) {
      return Err(std::string("no field to search: give --field or field:value"));
    }
    const std::string field_name = piece.field.empty() ? std::string(default_field) : piece.field;
    const SchemaField* field = find_field(fields, field_name);
    // An empty schema accepts any field name; `field` then stays null and is treated as a text
    // field.
    if (field == nullptr && !fields.empty()) return Err(fmt::format("no field named {} in the schema", field_name));
    // Plain words whose default field is not text, for example a str field, are not gathered; each
    // becomes its own term clause through piece_query.
    if (plain && (field == nullptr || field->type == "text")) {
      // For "prog* rust body:x pearls" the first word arrives when clauses holds only the prefix,
      // so words_slot is 1. "pearls" joins "rust" and the body match ends up third.
      if (words.empty()) words_slot = clauses.size();
      words += words.empty() ? "" : " ";
      words += raw;
      continue;
    }
    MORVANE_ASSIGN_OR_RETURN(Json clause, piece_query(piece, field, field_name));
    clauses.push_back(std::move(clause));
  }
  if (!words.empty()) {
    clauses.insert(clauses.begin() + static_cast<std::ptrdiff_t>(words_slot),
                   Json{{"type", "match"}, {"field", std::string(default_field)}, {"value", words}});
  }
  // "rust programming" thus yields one match, not a boolean with one clause.
  if (clauses.size() == 1) return std::move(clauses.front());
  return Json{{"type", "boolean"}, {"should", std::move(clauses)}};
}

}  // namespace vesk::cli
