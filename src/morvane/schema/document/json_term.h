// The typing of non-text leaves inside JSON object fields: which term value a
// leaf becomes once its path has been written into a JSON term.
//
//   unsigned integer below 2^63   'i', mapped as i64 (so 5u64 and 5i64 give
//                                 the same term)
//   unsigned integer from 2^63    'u'
//   signed integer                'i'
//   float                         'f'
//   bool                          'o'
//   date                          'd', truncated to whole seconds
// Null gives no term; text is tokenized by the caller (append_type_and_str
// per token); facets, byte strings, IP addresses and pre-tokenized text are
// not supported inside JSON objects and give no term. Stateless.
#pragma once

#include "morvane/schema/document/reference_value.h"
#include "morvane/schema/term.h"

namespace morvane {

// Appends the leaf's type code and 8-byte value to `term` and returns true,
// or appends nothing and returns false for the kinds listed above as giving
// no term (text included).
bool append_json_fast_value(Term& term, const ReferenceValueLeaf& leaf);

}  // namespace morvane
