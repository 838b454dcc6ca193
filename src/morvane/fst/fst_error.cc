/*
 * Builds the FstError value for each failure kind and turns any of them into an IoError. Each
 * factory pairs a kind with its display text. Keys in builder errors go through render_key, which
 * shows them as text when they are valid UTF-8 and as a bracketed list of decimal byte values
 * otherwise. The Io factory keeps the writer's own error next to its text, so to_io_error can hand
 * it back unchanged.
 */
#include "morvane/fst/fst_error.h"

#include "morvane/common/utf8.h"

namespace morvane::fst {

std::string render_key(std::span<const uint8_t> key) {
  // Valid UTF-8 is copied byte for byte, so an empty key renders as an empty string, giving
  // "duplicate key: ." in the message.
  if (is_valid_utf8(key)) return std::string(key.begin(), key.end());
  std::string out = "[";
  // The separator goes before every value but the first: bytes C3 FF render as "[195, 255]".
  for (size_t i = 0; i < key.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(key[i]);
  }
  out += "]";
  return out;
}

FstError FstError::format() {
  return FstError(FstErrorKind::Format,
                  "Error opening FST: An unknown error occurred. This usually means you're trying\n"
                  "to read data that isn't actually an encoded FST.");
}

FstError FstError::version(uint64_t expected, uint64_t got) {
  return FstError(FstErrorKind::Version,
                  "Error opening FST: expected API version " + std::to_string(expected) +
                      ", got API version " + std::to_string(got) +
                      ". The bytes are either not an FST or were written by an incompatible "
                      "version of the FST format.");
}

FstError FstError::duplicate_key(std::span<const uint8_t> key) {
  return FstError(FstErrorKind::DuplicateKey,
                  "Error inserting duplicate key: " + render_key(key) + ".");
}

FstError FstError::out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> got) {
  return FstError(FstErrorKind::OutOfOrder,
                  "Error inserting out-of-order key: " + render_key(got) + ". (Previous key was " +
                      render_key(previous) + ".) Keys must be\ninserted in lexicographic order.");
}

FstError FstError::corrupt(std::string_view detail) {
  return FstError(FstErrorKind::Corrupt, "Error reading FST: " + std::string(detail));
}

FstError FstError::io(IoError error) {
  // The text comes from the writer error's to_string(); io_ is set only here, which is what
  // io_error() and to_io_error rely on.
  FstError out(FstErrorKind::Io, error.to_string());
  out.io_ = std::move(error);
  return out;
}

IoError FstError::to_io_error() const {
  // Every kind is listed with no default. Format, Version and Corrupt break out so they share the
  // InvalidData conversion below the switch.
  switch (kind_) {
    case FstErrorKind::Io:
      // Dereferencing is sound because io() is the only factory that produces kind Io, and it
      // always fills io_.
      return *io_;
    case FstErrorKind::DuplicateKey:
    case FstErrorKind::OutOfOrder:
      return IoError(IoErrorKind::Other, message_);
    case FstErrorKind::Format:
    case FstErrorKind::Version:
    case FstErrorKind::Corrupt:
      break;
  }
  // Reached for Format, Version and Corrupt, and for any value outside the listed kinds.
  return IoError::invalid_data(message_);
}

}  // namespace morvane::fst
