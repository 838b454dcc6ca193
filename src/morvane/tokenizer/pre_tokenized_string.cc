/*
 * Converts Token and PreTokenizedString to and from nlohmann JSON. Each conversion is written once
 * as a template and instantiated for both json and ordered_json by the eight hook overloads below,
 * so the library finds them by argument-dependent lookup for either flavor. Writing a value pushes
 * each Token into an array, which calls the Token writer, and reading calls get<Token>() per
 * element, which calls the Token reader. to_json_text and from_json_text run these hooks inside
 * try blocks and turn the library's exceptions into Err messages.
 */
#include "morvane/tokenizer/pre_tokenized_string.h"

#include <nlohmann/json.hpp>

namespace morvane {
namespace {

template <class Json>
void token_to_json(Json& json, const Token& token) {
  // Member order is the record's field order; ordered_json keeps it.
  json = Json::object();
  json["offset_from"] = token.offset_from;
  json["offset_to"] = token.offset_to;
  json["position"] = token.position;
  json["text"] = token.text;
  json["position_length"] = token.position_length;
}

// Reads a required count member. at() throws when it is missing, and is_number_unsigned rejects
// -1, which the parser stores as a signed integer, and 0.5, stored as a float. Only non-negative
// integers reach get.
template <class Json>
std::size_t unsigned_member(const Json& json, const char* name) {
  const Json& member = json.at(name);
  if (!member.is_number_unsigned()) {
    throw Json::type_error::create(
        302, std::string("member \"") + name + "\" must be a non-negative integer", &member);
  }
  return member.template get<std::size_t>();
}

template <class Json>
void token_from_json(const Json& json, Token& token) {
  if (!json.is_object()) throw Json::type_error::create(302, "a token must be an object", &json);
  token.offset_from = unsigned_member(json, "offset_from");
  token.offset_to = unsigned_member(json, "offset_to");
  token.position = unsigned_member(json, "position");
  json.at("text").get_to(token.text);
  // An absent position_length reads as 1.
  token.position_length =
      json.contains("position_length") ? unsigned_member(json, "position_length") : 1;
}

template <class Json>
void value_to_json(Json& json, const PreTokenizedString& value) {
  json = Json::object();
  json["text"] = value.text;
  Json tokens = Json::array();
  for (const Token& token : value.tokens) tokens.push_back(token);
  json["tokens"] = std::move(tokens);
}

template <class Json>
void value_from_json(const Json& json, PreTokenizedString& value) {
  if (!json.is_object())
    throw Json::type_error::create(302, "a pre-tokenized string must be an object", &json);
  json.at("text").get_to(value.text);
  const Json& tokens = json.at("tokens");
  if (!tokens.is_array())
    throw Json::type_error::create(302, "member \"tokens\" must be an array", &tokens);
  // Cleared first so that a reused value does not keep its earlier tokens.
  value.tokens.clear();
  value.tokens.reserve(tokens.size());
  for (const Json& token : tokens) value.tokens.push_back(token.template get<Token>());
}

}  // namespace

void to_json(nlohmann::json& json, const Token& token) { token_to_json(json, token); }
void to_json(nlohmann::ordered_json& json, const Token& token) { token_to_json(json, token); }
void from_json(const nlohmann::json& json, Token& token) { token_from_json(json, token); }
void from_json(const nlohmann::ordered_json& json, Token& token) { token_from_json(json, token); }
void to_json(nlohmann::json& json, const PreTokenizedString& value) { value_to_json(json, value); }
void to_json(nlohmann::ordered_json& json, const PreTokenizedString& value) {
  value_to_json(json, value);
}
void from_json(const nlohmann::json& json, PreTokenizedString& value) {
  value_from_json(json, value);
}
void from_json(const nlohmann::ordered_json& json, PreTokenizedString& value) {
  value_from_json(json, value);
}

Result<std::string, std::string> PreTokenizedString::to_json_text() const {
  try {
    nlohmann::ordered_json json = *this;
    // ordered_json keeps members in insertion order, matching token_to_json. dump throws when a
    // text is not valid UTF-8, and the catch below turns that into an Err.
    return json.dump();
  } catch (const nlohmann::json::exception& e) {
    return Err(std::string(e.what()));
  }
}

Result<PreTokenizedString, std::string> PreTokenizedString::from_json_text(
    std::string_view json_text) {
  try {
    // Reading uses plain json because member order does not matter here. parse throws on non-JSON,
    // and get throws from the hooks above.
    return nlohmann::json::parse(json_text).get<PreTokenizedString>();
  } catch (const nlohmann::json::exception& e) {
    return Err(std::string(e.what()));
  }
}

}  // namespace morvane
