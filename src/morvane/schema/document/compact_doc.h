// CompactDoc: the engine's document, the one IndexWriter::add_document takes
// and the searcher returns. All values live in one byte buffer instead of a
// tree of allocations.
//
// Layout:
//   root list     one entry per (field, value) pair, in insertion order:
//                 field id u16, value address (kind byte + u32 word, see
//                 compact_doc_value.h). Fields may repeat.
//   value buffer  the data of every value that is neither Null nor Bool:
//     Str, Facet (encoded), Bytes   VInt byte length, then the bytes
//     U64, I64, F64, Date           8 bytes, host byte order (Date: i64 ns)
//     IpAddr                        16 bytes, the u128 address little-endian
//     PreTokStr                     VInt byte length, then the JSON text of
//                                   the PreTokenizedString
//     Array                         VInt byte length, then the children's
//                                   addresses (kind byte, word as VInt)
//     Object                        VInt byte length, then per member the
//                                   key's address (a Str) and the value's
//   Children are written before their container's address list. Offsets are
//   32 bits, so one document's buffer holds at most 4 GiB.
//
// Field ids must fit 16 bits: adding a value for a larger id stops with
// "support only up to u16::MAX field ids" (callers take ids from a schema and
// check them). Values read from the document are views into the buffer,
// valid until the document is changed. Single owner; not synchronized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/common/date_time.h"
#include "morvane/schema/document/compact_doc_value.h"
#include "morvane/schema/document/owned_value.h"
#include "morvane/schema/document/reference_value.h"
#include "morvane/schema/facet.h"
#include "morvane/schema/field.h"
#include "morvane/schema/ip_addr.h"
#include "morvane/tokenizer/pre_tokenized_string.h"

namespace morvane {

class CompactDoc {
 public:
  using FieldValue = std::pair<Field, CompactDocValue>;

  // An empty document.
  CompactDoc() = default;

  // Number of (field, value) pairs.
  size_t len() const { return root_.size(); }
  bool is_empty() const { return root_.empty(); }

  // Appends a (field, value) pair; containers are copied child by child.
  // Requires: field id <= 65535; `value` is not a view into this document
  // (the buffer may move while it is copied).
  void add_field_value(Field field, const ReferenceValue& value);
  void add_field_value(Field field, const OwnedValue& value) {
    add_field_value(field, value.as_value());
  }

  // Typed shortcuts for leaves.
  void add_text(Field field, std::string_view text);
  void add_u64(Field field, uint64_t value);
  void add_i64(Field field, int64_t value);
  void add_f64(Field field, double value);
  void add_bool(Field field, bool value);
  void add_date(Field field, DateTime value);
  void add_facet(Field field, const Facet& facet);
  void add_bytes(Field field, std::span<const uint8_t> bytes);
  void add_ip_addr(Field field, Ipv6Addr addr);
  // Stops with "Failed to dump PreTokenizedString to json." when a text is
  // not valid UTF-8.
  void add_pre_tokenized_text(Field field, const PreTokenizedString& value);

  // The i-th pair. Requires: i < len().
  FieldValue field_value(size_t i) const;

  // Every value of `field`, in insertion order.
  std::vector<CompactDocValue> get_all(Field field) const;
  // The first value of `field`, or nullopt.
  std::optional<CompactDocValue> get_first(Field field) const;

  // Deep copies of all pairs, in insertion order.
  std::vector<std::pair<Field, OwnedValue>> to_owned_field_values() const;

  // The pairs in insertion order: `for (auto [field, value] : doc.field_values())`.
  class FieldValueRange {
   public:
    class Iterator {
     public:
      using iterator_category = std::input_iterator_tag;
      using value_type = FieldValue;
      using difference_type = std::ptrdiff_t;
      Iterator(const CompactDoc* doc, size_t i) : doc_(doc), i_(i) {}
      FieldValue operator*() const { return doc_->field_value(i_); }
      Iterator& operator++() {
        ++i_;
        return *this;
      }
      bool operator==(const Iterator& other) const { return i_ == other.i_; }

     private:
      const CompactDoc* doc_;
      size_t i_;
    };
    explicit FieldValueRange(const CompactDoc* doc) : doc_(doc) {}
    Iterator begin() const { return Iterator(doc_, 0); }
    Iterator end() const { return Iterator(doc_, doc_->len()); }

   private:
    const CompactDoc* doc_;
  };
  FieldValueRange field_values() const { return FieldValueRange(this); }

  // The bytes of the value buffer (for memory accounting).
  size_t value_buffer_len() const { return buffer_.size(); }

 private:
  struct FieldValueAddr {
    uint16_t field;
    ValueAddr addr;
  };

  void push_root(Field field, ValueAddr addr);
  ValueAddr add_value(const ReferenceValue& value);
  ValueAddr add_value_leaf(const ReferenceValueLeaf& leaf);
  // Offset of the next byte to be written, as a value address word.
  uint32_t next_offset() const;
  ValueAddr add_bytes_value(CompactValueKind kind, std::span<const uint8_t> bytes);
  ValueAddr add_u64_bits(CompactValueKind kind, uint64_t bits);

  std::vector<uint8_t> buffer_;
  std::vector<FieldValueAddr> root_;
};

}  // namespace morvane
