// ReferenceValueLeaf and ReferenceValue: the borrowed view through which
// indexing, fast fields and the document encoder read a value, whether it is
// an OwnedValue or a value inside a CompactDoc, without copying it.
//
// A ReferenceValue is a Leaf, an Array (iter_array() walks the elements) or
// an Object (iter_object() walks the (key, value) members in order). Leaf
// kinds, with their codes: Null 0, Str 1, U64 2, I64 3, F64 4, Date 5, Facet 6
// (the encoded facet), Bytes 7, IpAddr 8, Bool 9, PreTokStr 10. Views borrow
// the value they were made from and are valid while it is alive and
// unchanged; a pre-tokenized leaf read from a CompactDoc owns its parsed
// value (shared, so copies stay cheap). Not synchronized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "morvane/common/date_time.h"
#include "morvane/schema/document/compact_doc_value.h"
#include "morvane/schema/document/value_type.h"
#include "morvane/schema/ip_addr.h"
#include "morvane/tokenizer/pre_tokenized_string.h"

namespace morvane {

class OwnedValue;

class ReferenceValueLeaf {
 public:
  enum class Kind : uint8_t {
    Null = 0,
    Str = 1,
    U64 = 2,
    I64 = 3,
    F64 = 4,
    Date = 5,
    Facet = 6,
    Bytes = 7,
    IpAddr = 8,
    Bool = 9,
    PreTokStr = 10,
  };

  // Null.
  ReferenceValueLeaf() = default;

  static ReferenceValueLeaf str(std::string_view text) { return with_text(Kind::Str, text); }
  static ReferenceValueLeaf u64(uint64_t value) { return with_scalar(Kind::U64, value); }
  static ReferenceValueLeaf i64(int64_t value) {
    return with_scalar(Kind::I64, static_cast<uint64_t>(value));
  }
  static ReferenceValueLeaf f64(double value);
  static ReferenceValueLeaf date(DateTime value) {
    return with_scalar(Kind::Date, static_cast<uint64_t>(value.into_timestamp_nanos()));
  }
  // `encoded` is the encoded facet (segments joined by 0x00).
  static ReferenceValueLeaf facet(std::string_view encoded) {
    return with_text(Kind::Facet, encoded);
  }
  static ReferenceValueLeaf bytes(std::span<const uint8_t> bytes) {
    return with_text(Kind::Bytes,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  static ReferenceValueLeaf ip_addr(Ipv6Addr addr) {
    ReferenceValueLeaf leaf;
    leaf.kind_ = Kind::IpAddr;
    leaf.ip_ = addr;
    return leaf;
  }
  static ReferenceValueLeaf boolean(bool value) { return with_scalar(Kind::Bool, value ? 1 : 0); }
  // Borrows `value` when given a non-owning pointer (see
  // borrowed_pre_tok_str) or shares ownership of it.
  static ReferenceValueLeaf pre_tok_str(std::shared_ptr<const PreTokenizedString> value) {
    ReferenceValueLeaf leaf;
    leaf.kind_ = Kind::PreTokStr;
    leaf.pre_tok_ = std::move(value);
    return leaf;
  }
  static ReferenceValueLeaf borrowed_pre_tok_str(const PreTokenizedString& value) {
    // Aliasing constructor with an empty owner: a pointer that owns nothing.
    return pre_tok_str(std::shared_ptr<const PreTokenizedString>(std::shared_ptr<void>(), &value));
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  ValueType value_type() const;

  // The payload when the leaf has that kind, else nullopt / nullptr.
  std::optional<std::string_view> as_str() const { return text_if(Kind::Str); }
  std::optional<uint64_t> as_u64() const { return scalar_if(Kind::U64); }
  std::optional<int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  std::optional<DateTime> as_date() const;
  std::optional<bool> as_bool() const;
  // The encoded facet.
  std::optional<std::string_view> as_facet() const { return text_if(Kind::Facet); }
  std::optional<std::span<const uint8_t>> as_bytes() const;
  std::optional<Ipv6Addr> as_ip_addr() const;
  const PreTokenizedString* as_pre_tok_str() const {
    return kind_ == Kind::PreTokStr ? pre_tok_.get() : nullptr;
  }

 private:
  static ReferenceValueLeaf with_text(Kind kind, std::string_view text) {
    ReferenceValueLeaf leaf;
    leaf.kind_ = kind;
    leaf.text_ = text;
    return leaf;
  }
  static ReferenceValueLeaf with_scalar(Kind kind, uint64_t bits) {
    ReferenceValueLeaf leaf;
    leaf.kind_ = kind;
    leaf.scalar_ = bits;
    return leaf;
  }
  std::optional<std::string_view> text_if(Kind kind) const {
    if (kind_ != kind) return std::nullopt;
    return text_;
  }
  std::optional<uint64_t> scalar_if(Kind kind) const {
    if (kind_ != kind) return std::nullopt;
    return scalar_;
  }

  Kind kind_ = Kind::Null;
  // U64, I64, F64 and Date as raw 64 bits; Bool as 0 or 1.
  uint64_t scalar_ = 0;
  // Str, Facet and Bytes.
  std::string_view text_;
  Ipv6Addr ip_;
  std::shared_ptr<const PreTokenizedString> pre_tok_;
};

class ReferenceArrayIter;
class ReferenceObjectIter;

class ReferenceValue {
 public:
  enum class Kind : uint8_t { Leaf, Array, Object };

  // A Null leaf.
  ReferenceValue() = default;
  explicit ReferenceValue(ReferenceValueLeaf leaf) : leaf_(std::move(leaf)) {}

  // Containers held by OwnedValues (elements or members contiguous in memory).
  static ReferenceValue owned_array(const OwnedValue* elements, size_t len);
  static ReferenceValue owned_object(const std::pair<std::string, OwnedValue>* members, size_t len);
  // Containers inside a CompactDoc: the value buffer and the container's
  // encoded child-address list.
  static ReferenceValue compact_array(std::span<const uint8_t> buffer,
                                      std::span<const uint8_t> addr_list);
  static ReferenceValue compact_object(std::span<const uint8_t> buffer,
                                       std::span<const uint8_t> addr_list);

  Kind kind() const { return kind_; }
  bool is_leaf() const { return kind_ == Kind::Leaf; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }
  ValueType value_type() const;

  // The leaf, or nullptr for a container.
  const ReferenceValueLeaf* as_leaf() const { return is_leaf() ? &leaf_ : nullptr; }
  // Leaf shortcuts: nullopt / nullptr / false for containers and other kinds.
  bool is_null() const { return is_leaf() && leaf_.is_null(); }
  std::optional<std::string_view> as_str() const { return leaf_.as_str(); }
  std::optional<uint64_t> as_u64() const { return leaf_.as_u64(); }
  std::optional<int64_t> as_i64() const { return leaf_.as_i64(); }
  std::optional<double> as_f64() const { return leaf_.as_f64(); }
  std::optional<DateTime> as_date() const { return leaf_.as_date(); }
  std::optional<bool> as_bool() const { return leaf_.as_bool(); }
  std::optional<std::string_view> as_facet() const { return leaf_.as_facet(); }
  std::optional<std::span<const uint8_t>> as_bytes() const { return leaf_.as_bytes(); }
  std::optional<Ipv6Addr> as_ip_addr() const { return leaf_.as_ip_addr(); }
  const PreTokenizedString* as_pre_tok_str() const { return leaf_.as_pre_tok_str(); }

  // The elements of an array; an empty walk for anything else.
  ReferenceArrayIter iter_array() const;
  // The members of an object; an empty walk for anything else.
  ReferenceObjectIter iter_object() const;

 private:
  Kind kind_ = Kind::Leaf;
  ReferenceValueLeaf leaf_;
  // Owned containers: elements_ or members_ (len_ of them), in place.
  const OwnedValue* elements_ = nullptr;
  const std::pair<std::string, OwnedValue>* members_ = nullptr;
  size_t len_ = 0;
  bool compact_ = false;
  std::span<const uint8_t> compact_buffer_;
  std::span<const uint8_t> compact_list_;
};

// The elements of an array value, from either backing. Created before the
// first element; next() gives nullopt after the last. Also a single-pass
// range: `for (const ReferenceValue& element : value.iter_array())`.
class ReferenceArrayIter {
 public:
  // An empty walk.
  ReferenceArrayIter() = default;
  ReferenceArrayIter(const OwnedValue* elements, size_t len) : owned_(elements), owned_len_(len) {}
  explicit ReferenceArrayIter(CompactDocArrayIter compact) : compact_(compact) {}

  std::optional<ReferenceValue> next();

  class Cursor {
   public:
    explicit Cursor(ReferenceArrayIter* iter) : iter_(iter), current_(iter->next()) {}
    const ReferenceValue& operator*() const { return *current_; }
    const ReferenceValue* operator->() const { return &*current_; }
    Cursor& operator++() {
      current_ = iter_->next();
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return !current_.has_value(); }

   private:
    ReferenceArrayIter* iter_;
    std::optional<ReferenceValue> current_;
  };
  Cursor begin() { return Cursor(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  const OwnedValue* owned_ = nullptr;
  size_t owned_len_ = 0;
  std::optional<CompactDocArrayIter> compact_;
};

// The (key, value) members of an object value, in order, from either
// backing. Same protocol as ReferenceArrayIter.
class ReferenceObjectIter {
 public:
  using Member = std::pair<std::string_view, ReferenceValue>;

  ReferenceObjectIter() = default;
  ReferenceObjectIter(const std::pair<std::string, OwnedValue>* members, size_t len)
      : owned_(members), owned_len_(len) {}
  explicit ReferenceObjectIter(CompactDocObjectIter compact) : compact_(compact) {}

  std::optional<Member> next();

  class Cursor {
   public:
    explicit Cursor(ReferenceObjectIter* iter) : iter_(iter), current_(iter->next()) {}
    const Member& operator*() const { return *current_; }
    const Member* operator->() const { return &*current_; }
    Cursor& operator++() {
      current_ = iter_->next();
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return !current_.has_value(); }

   private:
    ReferenceObjectIter* iter_;
    std::optional<Member> current_;
  };
  Cursor begin() { return Cursor(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  const std::pair<std::string, OwnedValue>* owned_ = nullptr;
  size_t owned_len_ = 0;
  std::optional<CompactDocObjectIter> compact_;
};

}  // namespace morvane
