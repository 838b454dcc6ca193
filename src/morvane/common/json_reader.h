// Reads JSON text into a value without recursion and without exceptions.
//
// nlohmann's parser is iterative; the reader adds a nesting limit (checked
// before deeper values are built, so no input can exhaust the stack) and
// can refuse repeated keys, as a typed record would. Trailing characters
// other than white space are an error. Stateless; callable from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"

namespace morvane {

struct JsonReadOptions {
  // Arrays and objects may nest at most this many levels.
  int max_depth = 127;
  // Refuse a key repeated in any object ("duplicate field `key`").
  bool reject_duplicate_keys = false;
  // Refuse a repeat of these keys in the outermost object only (the fields of
  // a record whose other members are free-form).
  std::initializer_list<std::string_view> record_fields = {};
};

// The value, or the reader's error text: "parse error at line 1, column 1:
// syntax error while parsing value - unexpected end of input; ...",
// "recursion limit exceeded at line 1, column 128", "duplicate field `id`".
Result<nlohmann::json, std::string> read_json(std::string_view text,
                                              const JsonReadOptions& options = {});

}  // namespace morvane
