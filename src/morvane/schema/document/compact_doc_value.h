// Views of the values inside a CompactDoc: ValueAddr (where a value lives),
// CompactDocValue (one value) and the iterators over the children of a
// container, CompactDocArrayIter and CompactDocObjectIter.
//
// A value address is a kind byte plus a 32-bit word: Null carries nothing,
// Bool carries 0 or 1 in the word, every other kind stores its data in the
// document's value buffer and the word is the offset where it starts (layout
// in compact_doc.h). These views borrow the buffer: they are valid until the
// document is changed or destroyed. Not synchronized.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "morvane/common/byte_reader.h"

namespace morvane {

class ReferenceValue;

// Kind bytes of value addresses: the leaf kinds of ReferenceValueLeaf (0 to
// 10), then the two containers.
enum class CompactValueKind : uint8_t {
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
  Array = 11,
  Object = 12,
};

struct ValueAddr {
  CompactValueKind kind = CompactValueKind::Null;
  uint32_t word = 0;
};

class CompactDocValue {
 public:
  CompactDocValue(std::span<const uint8_t> buffer, ValueAddr addr) : buffer_(buffer), addr_(addr) {}

  CompactValueKind kind() const { return addr_.kind; }
  ValueAddr addr() const { return addr_; }

  // The value as a ReferenceValue. A pre-tokenized text is parsed from its
  // stored JSON here, into a value the view owns.
  ReferenceValue as_value() const;

 private:
  std::span<const uint8_t> buffer_;
  ValueAddr addr_;
};

// Walks the child addresses of an array: created before the first child;
// next() gives nullopt after the last.
class CompactDocArrayIter {
 public:
  CompactDocArrayIter(std::span<const uint8_t> buffer, std::span<const uint8_t> addr_list)
      : buffer_(buffer), list_(addr_list) {}
  std::optional<CompactDocValue> next();

 private:
  std::span<const uint8_t> buffer_;
  ByteReader list_;
};

// Walks the (key, value) members of an object, in insertion order: created
// before the first member; next() gives nullopt after the last.
class CompactDocObjectIter {
 public:
  CompactDocObjectIter(std::span<const uint8_t> buffer, std::span<const uint8_t> addr_list)
      : buffer_(buffer), list_(addr_list) {}
  std::optional<std::pair<std::string_view, CompactDocValue>> next();

 private:
  std::span<const uint8_t> buffer_;
  ByteReader list_;
};

}  // namespace morvane
