/*
 * Implements the OwnedValue operations that switch on the stored kind. These map a kind to its
 * ValueType, build a borrowed ReferenceValue view, deep-copy a view back into an owned tree,
 * render a debug string and compare two values. Containers are handled by recursion, so work and
 * stack depth grow with the tree's nesting.
 */
#include "morvane/schema/document/owned_value.h"

#include <bit>
#include <charconv>

namespace morvane {

ValueType OwnedValue::value_type() const {
  switch (kind()) {
    case Kind::Null:
      return ValueType::Null;
    case Kind::Str:
      return ValueType::String;
    case Kind::PreTokStr:
      return ValueType::PreTokStr;
    case Kind::U64:
      return ValueType::U64;
    case Kind::I64:
      return ValueType::I64;
    case Kind::F64:
      return ValueType::F64;
    case Kind::Bool:
      return ValueType::Bool;
    case Kind::Date:
      return ValueType::DateTime;
    case Kind::Facet:
      return ValueType::Facet;
    case Kind::Bytes:
      return ValueType::Bytes;
    case Kind::Array:
      return ValueType::Array;
    case Kind::Object:
      return ValueType::Object;
    case Kind::IpAddr:
      return ValueType::IpAddr;
  }
  // Reached only if the kind lies outside the enum, in which case it falls back to Null.
  return ValueType::Null;
}

ReferenceValue OwnedValue::as_value() const {
  switch (kind()) {
    case Kind::Null:
      return ReferenceValue();
    case Kind::Str:
      return ReferenceValue(ReferenceValueLeaf::str(*as_str()));
    case Kind::PreTokStr:
      // The view only borrows the pre-tokenized string, so it must not outlive this value.
      return ReferenceValue(ReferenceValueLeaf::borrowed_pre_tok_str(*as_pre_tok_str()));
    case Kind::U64:
      return ReferenceValue(ReferenceValueLeaf::u64(*as_u64()));
    case Kind::I64:
      return ReferenceValue(ReferenceValueLeaf::i64(*as_i64()));
    case Kind::F64:
      return ReferenceValue(ReferenceValueLeaf::f64(*as_f64()));
    case Kind::Bool:
      return ReferenceValue(ReferenceValueLeaf::boolean(*as_bool()));
    case Kind::Date:
      return ReferenceValue(ReferenceValueLeaf::date(*as_date()));
    case Kind::Facet:
      // Facets travel in their encoded form; from_reference() rebuilds the Facet from that form.
      return ReferenceValue(ReferenceValueLeaf::facet(as_facet()->encoded_str()));
    case Kind::Bytes:
      return ReferenceValue(ReferenceValueLeaf::bytes(*as_bytes()));
    case Kind::Array:
      // The view points into the vector's buffer, so any change that reallocates the vector leaves
      // the view dangling.
      return ReferenceValue::owned_array(as_array()->data(), as_array()->size());
    case Kind::Object:
      return ReferenceValue::owned_object(as_object()->data(), as_object()->size());
    case Kind::IpAddr:
      return ReferenceValue(ReferenceValueLeaf::ip_addr(*as_ip_addr()));
  }
  return ReferenceValue();
}

// Containers are checked first because as_leaf() returns nullptr for them. Arrays and objects
// recurse once per child, keeping member order and repeated keys exactly as the view yields them.
OwnedValue OwnedValue::from_reference(const ReferenceValue& value) {
  if (value.is_array()) {
    Array elements;
    for (const ReferenceValue& element : value.iter_array())
      elements.push_back(from_reference(element));
    return from_array(std::move(elements));
  }
  if (value.is_object()) {
    Object members;
    for (const auto& [key, member] : value.iter_object()) {
      members.emplace_back(std::string(key), from_reference(member));
    }
    return from_object(std::move(members));
  }
  const ReferenceValueLeaf& leaf = *value.as_leaf();
  switch (leaf.kind()) {
    case ReferenceValueLeaf::Kind::Null:
      return OwnedValue();
    case ReferenceValueLeaf::Kind::Str:
      return from_str(std::string(*leaf.as_str()));
    case ReferenceValueLeaf::Kind::U64:
      return from_u64(*leaf.as_u64());
    case ReferenceValueLeaf::Kind::I64:
      return from_i64(*leaf.as_i64());
    case ReferenceValueLeaf::Kind::F64:
      return from_f64(*leaf.as_f64());
    case ReferenceValueLeaf::Kind::Date:
      return from_date(*leaf.as_date());
    case ReferenceValueLeaf::Kind::Facet:
      return from_facet(Facet::from_encoded(std::string(*leaf.as_facet())));
    case ReferenceValueLeaf::Kind::Bytes: {
      const auto bytes = *leaf.as_bytes();
      // The borrowed span is copied into a fresh vector so the result owns its bytes.
      return from_bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    case ReferenceValueLeaf::Kind::IpAddr:
      return from_ip_addr(*leaf.as_ip_addr());
    case ReferenceValueLeaf::Kind::Bool:
      return from_bool(*leaf.as_bool());
    case ReferenceValueLeaf::Kind::PreTokStr:
      // from_pre_tok_str takes its argument by value, so the text and tokens are copied out of the
      // view.
      return from_pre_tok_str(*leaf.as_pre_tok_str());
  }
  return OwnedValue();
}

namespace {

// Escapes only the quote and the backslash, e.g. a"b renders as "a\"b". Every other character,
// control bytes included, passes through unchanged.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Each number carries its kind as a suffix, for example 7u64, -7i64 or 7f64, so values that print
// alike but differ in kind are still told apart in a failure message.
void append_debug(std::string& out, const OwnedValue& value) {
  using Kind = OwnedValue::Kind;
  switch (value.kind()) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Str:
      append_quoted(out, *value.as_str());
      break;
    case Kind::PreTokStr:
      out += "PreTokStr(";
      append_quoted(out, value.as_pre_tok_str()->text);
      // Only the token count is shown, not the tokens themselves.
      out += ", " + std::to_string(value.as_pre_tok_str()->tokens.size()) + " tokens)";
      break;
    case Kind::U64:
      out += std::to_string(*value.as_u64()) + "u64";
      break;
    case Kind::I64:
      out += std::to_string(*value.as_i64()) + "i64";
      break;
    case Kind::F64: {
      char buffer[32];
      // std::to_chars without a format gives the shortest text that reads back to the same double,
      // e.g. 0.1 prints as 0.1.
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), *value.as_f64());
      out.append(buffer, end).append("f64");
      break;
    }
    case Kind::Bool:
      out += *value.as_bool() ? "true" : "false";
      break;
    case Kind::Date:
      out += "Date(" + value.as_date()->debug_string() + ")";
      break;
    case Kind::Facet:
      out += "Facet(" + value.as_facet()->to_string() + ")";
      break;
    case Kind::Bytes: {
      out += "Bytes[";
      const auto& bytes = *value.as_bytes();
      // Bytes print as decimal numbers, e.g. Bytes[1, 255].
      for (size_t i = 0; i < bytes.size(); ++i) out += (i ? ", " : "") + std::to_string(bytes[i]);
      out += "]";
      break;
    }
    case Kind::Array: {
      out += "[";
      bool first = true;
      for (const OwnedValue& element : *value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, element);
      }
      out += "]";
      break;
    }
    case Kind::Object: {
      out += "{";
      bool first = true;
      for (const auto& [key, member] : *value.as_object()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, key);
        out += ": ";
        append_debug(out, member);
      }
      out += "}";
      break;
    }
    case Kind::IpAddr:
      out += "IpAddr(" + value.as_ip_addr()->to_string() + ")";
      break;
  }
}

}  // namespace

std::string OwnedValue::debug_string() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

// Values of different kinds are never equal, so from_i64(1) differs from from_u64(1). Arrays and
// objects compare element by element, in order, through this same operator, so objects with the
// same members in another order differ. Every kind other than F64 and the containers uses the
// variant's own equality.
bool operator==(const OwnedValue& a, const OwnedValue& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == OwnedValue::Kind::F64) {
    return std::bit_cast<uint64_t>(*a.as_f64()) == std::bit_cast<uint64_t>(*b.as_f64());
  }
  if (a.kind() == OwnedValue::Kind::Array) return *a.as_array() == *b.as_array();
  if (a.kind() == OwnedValue::Kind::Object) return *a.as_object() == *b.as_object();
  return a.v_ == b.v_;
}

}  // namespace morvane
