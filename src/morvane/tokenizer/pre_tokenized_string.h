// PreTokenizedString: a text with tokens computed outside the engine, and the
// stream that replays them.
//
// Documents may carry such values; they are indexed from their tokens as
// given (no analyzer runs) and stored as JSON text of the form
//   {"text":"...","tokens":[{"offset_from":0,"offset_to":5,"position":0,
//     "text":"hello","position_length":1}, ...]}
// with members in that order. to_json_text/from_json_text wrap the JSON
// library and return failures as values; the to_json/from_json overloads are
// the JSON library's conversion hooks for code that embeds these values in
// larger documents (from_json throws, as the library's protocol requires).
// Plain value type, not synchronized.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/tokenizer_api/token.h"
#include "morvane/tokenizer_api/token_stream.h"

namespace morvane {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  // The JSON text of this value. Fails with the JSON library's message when
  // a text is not valid UTF-8.
  Result<std::string, std::string> to_json_text() const;

  // Parses JSON text written by to_json_text. Fails with a message when the
  // text is not JSON, a member is missing or has the wrong type (offsets and
  // positions must be non-negative integers). A missing "position_length"
  // reads as 1.
  static Result<PreTokenizedString, std::string> from_json_text(std::string_view json_text);

  bool operator==(const PreTokenizedString&) const = default;
};

// Replays the tokens of a PreTokenizedString, in order and unchanged. Borrows
// the value, which must outlive the stream; the current token is a copy that
// filters may rewrite. Created before the first token.
class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(const PreTokenizedString& source) : tokens_(&source.tokens) {}

  bool advance() override {
    if (next_ >= tokens_->size()) return false;
    current_ = (*tokens_)[next_++];
    return true;
  }
  const Token& token() const override { return current_; }
  Token& token_mut() override { return current_; }

 private:
  const std::vector<Token>* tokens_;
  std::size_t next_ = 0;
  Token current_;
};

// JSON library hooks (found by argument-dependent lookup).
void to_json(nlohmann::json& json, const Token& token);
void to_json(nlohmann::ordered_json& json, const Token& token);
void from_json(const nlohmann::json& json, Token& token);
void from_json(const nlohmann::ordered_json& json, Token& token);
void to_json(nlohmann::json& json, const PreTokenizedString& value);
void to_json(nlohmann::ordered_json& json, const PreTokenizedString& value);
void from_json(const nlohmann::json& json, PreTokenizedString& value);
void from_json(const nlohmann::ordered_json& json, PreTokenizedString& value);

}  // namespace morvane
