/*
 * Encodes and decodes terms: a field id, a type code and value bytes in one byte string whose
 * order matches value order. Term builds and edits the owned buffer through factories, setters and
 * append calls, which all go through the big-endian helpers so that unsigned byte comparison
 * follows numeric order. ValueBytes borrows the bytes from the type code onward and decodes them
 * only when the type and width match, giving nullopt otherwise. JSON terms nest: as_json splits
 * off the path at the first end-of-path byte and returns the leaf as another ValueBytes, which
 * debug_string prints recursively.
 */
#include "morvane/schema/term.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "morvane/common/check.h"
#include "morvane/common/debug_text.h"
#include "morvane/common/utf8.h"
#include "morvane/schema/json_path_writer.h"

namespace morvane {
namespace {

// Fills out[3] down to out[0] from the low byte upward, so out[0] gets the most significant byte;
// 0x01020304 becomes 01 02 03 04, the order field() reads back.
void store_u32_be(uint8_t* out, uint32_t value) {
  for (int i = 3; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// Most significant byte first, so comparing the 8 bytes left to right gives the same order as
// comparing the unsigned values.
void append_u64_be(std::vector<uint8_t>& out, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Inverse of append_u64_be; reads exactly 8 bytes, so callers check the width before calling.
uint64_t load_u64_be(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Reinterprets the bytes as chars without copying; the view is only valid while the underlying
// bytes live.
std::string_view as_chars(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// NaN and infinities get fixed spellings; finite values use the shortest round-trip text from
// to_chars.
std::string debug_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  std::string text(buffer, end);
  // Marks whole numbers as floats: 1.0 prints as "1" from to_chars and becomes "1.0", while
  // "-0.25" and exponent forms stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Decimal bytes in brackets, so {1, 2, 255} becomes "[1, 2, 255]"; an empty span gives "[]".
std::string debug_byte_list(std::span<const uint8_t> bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += "]";
  return out;
}

}  // namespace

// --- ValueBytes ---------------------------------------------------------------

std::optional<Type> ValueBytes::try_typ() const {
  // An empty view has no type code at all; otherwise the first byte may still be unknown to
  // type_from_code.
  if (data_.empty()) return std::nullopt;
  return type_from_code(data_[0]);
}

Type ValueBytes::typ() const {
  const std::optional<Type> type = try_typ();
  MORVANE_CHECK(type.has_value(), "The term has an invalid type code");
  return *type;
}

// Shared by every 8-byte decoder: a missing or different type code and any width other than 8 both
// give nullopt, so a 7-byte U64 value is undecodable rather than read past its end.
std::optional<uint64_t> ValueBytes::fixed_u64(Type expected) const {
  if (try_typ() != expected) return std::nullopt;
  const auto bytes = value_bytes();
  if (bytes.size() != 8) return std::nullopt;
  return load_u64_be(bytes.data());
}

std::optional<std::string_view> ValueBytes::as_str() const {
  // UTF-8 is checked on each call here, not when the term is built, so text terms made from
  // arbitrary bytes decode as nullopt.
  if (try_typ() != Type::Str || !is_valid_utf8(value_bytes())) return std::nullopt;
  return as_chars(value_bytes());
}

std::optional<uint64_t> ValueBytes::as_u64() const { return fixed_u64(Type::U64); }

std::optional<int64_t> ValueBytes::as_i64() const {
  auto key = fixed_u64(Type::I64);
  if (!key) return std::nullopt;
  return u64_to_i64(*key);
}

std::optional<double> ValueBytes::as_f64() const {
  auto key = fixed_u64(Type::F64);
  if (!key) return std::nullopt;
  return u64_to_f64(*key);
}

std::optional<bool> ValueBytes::as_bool() const {
  auto key = fixed_u64(Type::Bool);
  if (!key) return std::nullopt;
  return u64_to_bool(*key);
}

std::optional<DateTime> ValueBytes::as_date() const {
  auto key = fixed_u64(Type::Date);
  if (!key) return std::nullopt;
  return u64_to_date(*key);
}

std::optional<Facet> ValueBytes::as_facet() const {
  if (try_typ() != Type::Facet) return std::nullopt;
  // Copies the value bytes into a string before handing them to Facet; there is no width or
  // content check here.
  return Facet::from_encoded(std::string(as_chars(value_bytes())));
}

std::optional<std::span<const uint8_t>> ValueBytes::as_bytes() const {
  if (try_typ() != Type::Bytes) return std::nullopt;
  return value_bytes();
}

std::optional<Ipv6Addr> ValueBytes::as_ip_addr() const {
  if (try_typ() != Type::IpAddr) return std::nullopt;
  const auto bytes = value_bytes();
  // An IP value must be exactly 16 octets; any other width is treated as undecodable.
  if (bytes.size() != 16) return std::nullopt;
  std::array<uint8_t, 16> octets;
  std::copy(bytes.begin(), bytes.end(), octets.begin());
  return Ipv6Addr(octets);
}

std::optional<std::pair<std::string_view, ValueBytes>> ValueBytes::as_json() const {
  if (try_typ() != Type::Json) return std::nullopt;
  const std::string_view rest = as_chars(value_bytes());
  // Looks for the first end-of-path byte, which is why append_json_path refuses paths that contain
  // it.
  const size_t end = rest.find(JSON_END_OF_PATH);
  // Requires at least one byte after the end byte, the leaf's type code; for "a\x01b\x00i..." end
  // is 3, the path is "a\x01b" and the leaf starts at offset 4.
  if (end == std::string_view::npos || end + 1 >= rest.size()) return std::nullopt;
  // The leaf ValueBytes borrows the same buffer as this one, so it lives only as long as the
  // term's bytes.
  return std::make_pair(rest.substr(0, end), ValueBytes(value_bytes().subspan(end + 1)));
}

std::string ValueBytes::debug_string() const {
  const std::optional<Type> type = try_typ();
  if (!type) return "type=<invalid>, <undecodable value>";
  std::string out = "type=";
  out.append(type_name(*type)).append(", ");
  std::optional<std::string> value;
  // Each case sets value only when its decoder succeeds, so any failed decode falls through to
  // "<undecodable value>"; Bytes always has a printable form.
  switch (*type) {
    case Type::Str:
      if (auto text = as_str()) value = debug_quote(*text);
      break;
    case Type::U64:
      if (auto v = as_u64()) value = std::to_string(*v);
      break;
    case Type::I64:
      if (auto v = as_i64()) value = std::to_string(*v);
      break;
    case Type::F64:
      if (auto v = as_f64()) value = debug_f64(*v);
      break;
    case Type::Bool:
      if (auto v = as_bool()) value = *v ? "true" : "false";
      break;
    case Type::Date:
      if (auto v = as_date()) value = v->debug_string();
      break;
    case Type::Facet:
      if (auto v = as_facet()) value = v->to_string();
      break;
    case Type::Bytes:
      value = debug_byte_list(value_bytes());
      break;
    case Type::IpAddr:
      if (auto v = as_ip_addr()) value = v->to_string();
      break;
    case Type::Json:
      if (auto json = as_json()) {
        std::string path(json->first);
        // Separators become dots only for display, so a single key containing a literal dot prints
        // the same as two nested keys.
        std::replace(path.begin(), path.end(), JSON_PATH_SEGMENT_SEP, '.');
        value = "path=" + path + ", " + json->second.debug_string();
      }
      break;
  }
  out += value ? *value : "<undecodable value>";
  return out;
}

// --- Term -----------------------------------------------------------------------

Term Term::with_type_and_field(Type type, Field field) {
  // The private constructor gives a zeroed header; set_field_and_type then writes the field and
  // type and leaves no value bytes.
  Term term;
  term.set_field_and_type(field, type);
  return term;
}

Term Term::from_field_text(Field field, std::string_view text) {
  Term term = with_type_and_field(Type::Str, field);
  // The text is copied as is; it is not checked for UTF-8 until as_str decodes it.
  term.append_bytes(text);
  return term;
}

Term Term::from_field_u64(Field field, uint64_t value) {
  Term term = with_type_and_field(Type::U64, field);
  term.set_u64(value);
  return term;
}

Term Term::from_field_i64(Field field, int64_t value) {
  Term term = with_type_and_field(Type::I64, field);
  term.set_i64(value);
  return term;
}

Term Term::from_field_f64(Field field, double value) {
  Term term = with_type_and_field(Type::F64, field);
  term.set_f64(value);
  return term;
}

Term Term::from_field_bool(Field field, bool value) {
  Term term = with_type_and_field(Type::Bool, field);
  term.set_bool(value);
  return term;
}

Term Term::from_field_date(Field field, DateTime value) {
  Term term = with_type_and_field(Type::Date, field);
  term.set_date(value);
  return term;
}

Term Term::from_field_facet(Field field, const Facet& facet) {
  Term term = with_type_and_field(Type::Facet, field);
  term.append_bytes(facet.encoded_str());
  return term;
}

Term Term::from_field_bytes(Field field, std::span<const uint8_t> bytes) {
  Term term = with_type_and_field(Type::Bytes, field);
  term.append_bytes(bytes);
  return term;
}

Term Term::from_field_ip_addr(Field field, Ipv6Addr addr) {
  Term term = with_type_and_field(Type::IpAddr, field);
  term.set_ip_addr(addr);
  return term;
}

Term Term::from_field_json_path(Field field, std::string_view path_text, bool expand_dots) {
  Term term = with_type_and_field(Type::Json, field);
  // The text path is split into keys and encoded first; append_json_path then checks it for the
  // end byte and adds that byte, leaving the term ready for a leaf.
  term.append_json_path(encode_json_path(path_text, expand_dots));
  return term;
}

Term Term::wrap(std::vector<uint8_t> bytes) {
  // Only the length is checked; an invalid type code in the wrapped bytes surfaces later when
  // typ() is called.
  MORVANE_CHECK(bytes.size() >= HEADER_LEN,
                "assertion failed: bytes.len() >= TERM_METADATA_LENGTH");
  Term term;
  term.data_ = std::move(bytes);
  return term;
}

Field Term::field() const {
  uint32_t id = 0;
  // Reads bytes 0 to 3 big-endian; the constructor and wrap both guarantee the header exists.
  for (size_t i = 0; i < 4; ++i) id = (id << 8) | data_[i];
  return Field(id);
}

void Term::set_field_and_type(Field field, Type type) {
  // Shrinking or growing to exactly the header drops every value byte before the new header is
  // written.
  data_.resize(HEADER_LEN);
  store_u32_be(data_.data(), field.field_id());
  data_[4] = type_code(type);
}

void Term::clear_with_type(Type type) {
  // Bytes 0 to 3, the field id, survive the resize; only the type code and value change.
  data_.resize(HEADER_LEN);
  data_[4] = type_code(type);
}

void Term::set_value_u64(Type type, uint64_t mapped) {
  // Every fixed-width setter ends with exactly 13 bytes: 5 header bytes and the 8-byte big-endian
  // mapped value.
  clear_with_type(type);
  append_u64_be(data_, mapped);
}

void Term::set_u64(uint64_t value) { set_value_u64(Type::U64, value); }
void Term::set_i64(int64_t value) { set_value_u64(Type::I64, i64_to_u64(value)); }
void Term::set_f64(double value) { set_value_u64(Type::F64, f64_to_u64(value)); }
void Term::set_bool(bool value) { set_value_u64(Type::Bool, bool_to_u64(value)); }
void Term::set_date(DateTime value) { set_value_u64(Type::Date, date_to_term_u64(value)); }

void Term::set_ip_addr(Ipv6Addr addr) {
  clear_with_type(Type::IpAddr);
  // Octets are appended in network order, so byte order equals the order of the address as a
  // 128-bit number.
  data_.insert(data_.end(), addr.octets().begin(), addr.octets().end());
}

void Term::set_text(std::string_view text) {
  clear_with_type(Type::Str);
  append_bytes(text);
}

void Term::set_bytes(std::span<const uint8_t> bytes) {
  clear_with_type(Type::Bytes);
  append_bytes(bytes);
}

void Term::append_bytes(std::span<const uint8_t> bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void Term::append_bytes(std::string_view bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void Term::append_json_path(std::string_view encoded_path) {
  // The end byte is checked before anything is appended, so a failing path leaves the term
  // unchanged and as_json never finds an early split.
  MORVANE_CHECK(encoded_path.find(JSON_END_OF_PATH) == std::string_view::npos,
                "assertion failed: !bytes.contains(&JSON_END_OF_PATH)");
  append_bytes(encoded_path);
  data_.push_back(static_cast<uint8_t>(JSON_END_OF_PATH));
}

void Term::append_type_and_str(std::string_view text) {
  // Does not clear first; used after a JSON path prefix so the Str code becomes the leaf's type
  // code.
  data_.push_back(type_code(Type::Str));
  append_bytes(text);
}

void Term::append_code_and_u64(Type type, uint64_t mapped) {
  data_.push_back(type_code(type));
  append_u64_be(data_, mapped);
}

void Term::truncate_value_bytes(size_t len) {
  MORVANE_CHECK(len <= len_bytes(), "assertion failed: len <= self.len_bytes()");
  // len counts value bytes only; the indexer keeps the JSON path prefix and drops the old leaf
  // before appending a new one.
  data_.resize(HEADER_LEN + len);
}

std::string Term::debug_string() const {
  return "Term(field=" + std::to_string(field().field_id()) + ", " + value().debug_string() + ")";
}

}  // namespace morvane
