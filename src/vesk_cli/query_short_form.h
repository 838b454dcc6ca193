// The short query form of the command line, translated into the server's
// JSON query definition. Pure functions; no I/O.
//
//   rust programming     words: one "match" on the default field
//   title:rust           a field's value: "match" on text fields (so case does
//                        not matter), a typed "term" on every other field
//   "a phrase"           a "phrase" (field:"a phrase" names the field)
//   prog*                a "prefix" (lower-cased on "text" fields, whose terms are)
//   rust~1, rust~2       a "fuzzy" at that edit distance (rust~ means ~1)
//
// Several pieces combine as a "boolean" with one `should` clause each (all the
// plain words share one "match" clause, placed where the first word stands).
// A blank query is {"type":"all"}. A text starting with '{' is a JSON query
// definition, passed on unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"

namespace vesk::cli {

// One field as schema.get describes it; `type` is "text", "str", "u64", ...
struct SchemaField {
  std::string name;
  std::string type;
};

// The field plain words search when no --field is given: the first "text"
// field, else the first "str" field; nothing when there is neither.
std::optional<std::string> default_search_field(const std::vector<SchemaField>& fields);

// Translates `text`. `fields` is the database's schema (a piece naming a field
// outside it is refused); `default_field` is where plain words go (empty: plain
// words are refused). Fails with a message for the user.
morvane::Result<nlohmann::json, std::string> translate_query(std::string_view text,
                                                             const std::vector<SchemaField>& fields,
                                                             std::string_view default_field);

}  // namespace vesk::cli
