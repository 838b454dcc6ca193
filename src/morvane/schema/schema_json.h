// The serialized (JSON) form of schemas, as kept in the index metadata file.
//
// A schema is a JSON array with one object per field, in id order. Each field
// object has, in this order, "name", "type" and "options"; the members of
// "options" depend on the type and are written in this order:
//   text         "indexing" (left out when absent), "stored", "fast",
//                "coerce" (only when true)
//   u64/i64/f64/bool  "indexed", "fieldnorms", "fast", "stored",
//                "coerce" (only when true)
//   date         "indexed", "fieldnorms", "fast", "stored", "precision"
//   facet        "stored"
//   bytes        "indexed", "fieldnorms", "fast", "stored"
//   json_object  "stored", "indexing" (null when absent), "fast",
//                "expand_dots_enabled"
//   ip_addr      "fast", "stored", "indexed", "fieldnorms"
// An "indexing" object is {"record": "basic"|"freq"|"position",
// "fieldnorms": bool, "tokenizer": name}. The "fast" of text and JSON fields
// is a boolean, or {"with_tokenizer": name}. "precision" is "seconds",
// "milliseconds", "microseconds" or "nanoseconds".
//
// Reading applies these requirements and defaults (unknown members are
// ignored; a missing required member fails with "missing field `NAME`"):
//   text         all optional: no indexing, stored/fast/coerce false
//   indexing     all optional: record basic, fieldnorms true, tokenizer default
//   numeric      indexed, stored required; fieldnorms = indexed when absent or
//                null; fast, coerce false
//   date         indexed, fieldnorms, stored required; fast false, precision
//                seconds
//   facet        stored required
//   bytes        indexed, fast, stored required; fieldnorms false
//   json_object  stored required; no indexing (also for null), fast false,
//                expand_dots_enabled false
//   ip_addr      all four required
// A field object with a "type" but no "options" fails with "value is
// missing"; a "fast" that is neither a boolean nor an object with a string
// "with_tokenizer" fails with "data did not match any variant of untagged enum
// FastFieldTextOptions". Other texts follow the same reader conventions
// ("invalid type: string \"x\", expected a boolean", "unknown variant `x`,
// expected one of ..."). Reading never throws.
//
// Stateless functions, callable from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "morvane/common/result.h"
#include "morvane/schema/field_entry.h"
#include "morvane/schema/schema_error.h"

namespace morvane {

// The field object of `entry`.
nlohmann::ordered_json field_entry_to_json(const FieldEntry& entry);

// Reads one field object.
Result<FieldEntry, SchemaError> field_entry_from_json(const nlohmann::json& json);
Result<FieldEntry, SchemaError> field_entry_from_json(const nlohmann::ordered_json& json);

}  // namespace morvane
