// Conversion of client documents: a JSON object into the engine's
// CompactDoc (lenient on values, strict on member names), and stored engine
// documents back into JSON objects for search results.
//
// Stateless functions; callable from any thread without locks.
#pragma once

#include <nlohmann/json.hpp>

#include "morvane/common/result.h"
#include "morvane/schema/document/compact_doc.h"
#include "morvane/schema/document/owned_value.h"
#include "morvane/schema/schema.h"
#include "vesk_indexer/error/app_error.h"

namespace vesk {

// The engine document of `value`, its members taken in ascending byte order
// of their names. A member whose value does not fit its field's type (a
// number for a text field, an array anywhere, a fraction or out-of-range
// integer for an integer field, a string that is no date for a date field,
// a non-object for a JSON field, null anywhere) is left out silently; facet,
// bytes and IP fields never take a value. Failures: InvalidDocument
// "Document must be a JSON object" for a non-object; FieldNotFound(name)
// for a member named after no field; InvalidDocument for a field whose id
// does not fit a document (over 65535) or a JSON field value the engine
// cannot hold (nested over 128 levels, or text that is not UTF-8).
morvane::Result<morvane::CompactDoc, AppError> json_to_document(const nlohmann::json& value,
                                                                const morvane::Schema& schema);

// One member per field with a stored value, named by the schema; a field
// stored several times shows its last value.
nlohmann::json doc_to_json(const morvane::CompactDoc& document, const morvane::Schema& schema);

// The JSON form of one engine value: strings, numbers, booleans, arrays and
// objects as themselves; dates as format_date_text gives them; null for
// null, pre-tokenized text, facets, bytes, IP addresses and non-finite
// floats. Requires: `value` nested at most MAX_VALUE_NESTING_DEPTH deep, as
// every value from JSON or from the store is.
nlohmann::json owned_value_to_json(const morvane::OwnedValue& value);

}  // namespace vesk
