#include "morvane/schema/document/json_term.h"

#include <cstdint>

namespace morvane {

bool append_json_fast_value(Term& term, const ReferenceValueLeaf& leaf) {
  using Kind = ReferenceValueLeaf::Kind;
  switch (leaf.kind()) {
    case Kind::U64: {
      const uint64_t value = *leaf.as_u64();
      // Small unsigned values share the signed encoding, so the same number
      // finds the same term whichever way the JSON reader typed it.
      if (value <= static_cast<uint64_t>(INT64_MAX)) {
        term.append_type_and_fast_value(static_cast<int64_t>(value));
      } else {
        term.append_type_and_fast_value(value);
      }
      return true;
    }
    case Kind::I64:
      term.append_type_and_fast_value(*leaf.as_i64());
      return true;
    case Kind::F64:
      term.append_type_and_fast_value(*leaf.as_f64());
      return true;
    case Kind::Bool:
      term.append_type_and_fast_value(*leaf.as_bool());
      return true;
    case Kind::Date:
      term.append_type_and_fast_value(*leaf.as_date());
      return true;
    case Kind::Null:
    case Kind::Str:
    case Kind::Facet:
    case Kind::Bytes:
    case Kind::IpAddr:
    case Kind::PreTokStr:
      return false;
  }
  return false;
}

}  // namespace morvane
