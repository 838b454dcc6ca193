/*
 * Builds the weight of a fuzzy term query: it checks the distance, takes the Levenshtein builder
 * for that distance and transposition mode, and turns the term's text into a DFA (a prefix DFA in
 * prefix mode) held by an AutomatonWeight on the term's field. JSON terms must carry a UTF-8 text
 * leaf, and their key bytes before the text are handed to the weight with the DFA.
 */
#include "morvane/query/fuzzy_term_query.h"

#include <string_view>
#include <vector>

#include "morvane/common/utf8.h"
#include "morvane/levenshtein/builder_cache.h"
#include "morvane/query/automaton_weight.h"

namespace morvane::query {

namespace {

MorvaneError invalid_argument(std::string text) {
  return MorvaneError(MorvaneError::InvalidArgument{std::move(text)});
}

}  // namespace

Result<std::unique_ptr<Weight>, MorvaneError> FuzzyTermQuery::weight(
    const EnableScoring& mode) const {
  (void)mode;
  // Distances 0, 1 and 2 pass and 3 or more are refused; distance_ is a uint8_t, so std::to_string
  // prints it as a number, e.g. "Levenshtein distance of 3 is not allowed".
  if (distance_ >= FUZZY_DISTANCE_LIMIT) {
    return Err(invalid_argument("Levenshtein distance of " + std::to_string(distance_) +
                                " is not allowed. Choose a value less than " +
                                std::to_string(FUZZY_DISTANCE_LIMIT)));
  }
  // Looked up once before the type checks and used by both the JSON branch and the plain-text
  // branch.
  const levenshtein::LevenshteinAutomatonBuilder& builder =
      levenshtein::levenshtein_builder(distance_, transposition_cost_one_);
  const Field field = term_.field();
  if (term_.typ() == Type::Json) {
    const std::optional<std::pair<std::string_view, ValueBytes>> json = term_.value().as_json();
    const std::optional<Type> leaf_type =
        json ? json->second.try_typ() : std::optional<Type>();
    // A JSON value that does not parse gives no leaf type and reports "none"; a parsed leaf of
    // another type reports that type's name.
    if (!leaf_type || *leaf_type != Type::Str) {
      const std::string found = leaf_type ? std::string(type_name(*leaf_type)) : "none";
      return Err(invalid_argument(
          "The fuzzy term query requires a string path type for a json term. Found " + found));
    }
    const std::span<const uint8_t> text_bytes = json->second.value_bytes();
    const std::string_view text(reinterpret_cast<const char*>(text_bytes.data()),
                                text_bytes.size());
    // The DFA is built from a string_view of these bytes, so they must be valid UTF-8 first.
    if (!is_valid_utf8(text)) {
      return Err(invalid_argument("Failed to convert json term value bytes to utf8 string."));
    }
    // The key bytes before the text: path, end-of-path byte, type code.
    const std::span<const uint8_t> key = term_.serialized_value_bytes();
    // Drops the text from the end of the key, e.g. a 9-byte key with a 4-byte text leaves the
    // first 5 bytes.
    std::vector<uint8_t> path_bytes(key.begin(), key.end() - text_bytes.size());
    return std::unique_ptr<Weight>(std::make_unique<AutomatonWeight<levenshtein::LevenshteinDfa>>(
        field, prefix_ ? builder.build_prefix_dfa(text) : builder.build_dfa(text), std::move(path_bytes)));
  }
  const std::optional<std::string_view> text = term_.value().as_str();
  // Both conditions are needed: the term's type must be Str and its value must read as a string.
  if (term_.typ() != Type::Str || !text) {
    return Err(invalid_argument("The fuzzy term query requires a string term."));
  }
  return std::unique_ptr<Weight>(std::make_unique<AutomatonWeight<levenshtein::LevenshteinDfa>>(
      field, prefix_ ? builder.build_prefix_dfa(*text) : builder.build_dfa(*text)));
}

std::string FuzzyTermQuery::debug_string() const {
  return "FuzzyTermQuery(term=" + term_.debug_string() +
         ", distance=" + std::to_string(distance_) +
         ", transposition_cost_one=" + (transposition_cost_one_ ? "true" : "false") +
         ", prefix=" + (prefix_ ? "true" : "false") + ")";
}

}  // namespace morvane::query
