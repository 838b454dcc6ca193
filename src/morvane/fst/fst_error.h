// FstError: the error of every FST operation (opening, reading, building).
//
// A kind, which callers may branch on, and the display text. Builder errors
// for caller-supplied keys (duplicate, out of order) and opening errors
// (format, version) carry fixed texts; damage found while reading nodes is a
// Corrupt error; failures of the output writer keep the original IoError.
// Plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "morvane/common/io_error.h"

namespace morvane::fst {

enum class FstErrorKind {
  // The bytes are not an FST (too short, impossible root address or key count).
  Format,
  // The format version is neither 1 nor 2.
  Version,
  // The builder was given the key it received last.
  DuplicateKey,
  // The builder was given a key smaller than the one it received last.
  OutOfOrder,
  // A node read during a lookup or a stream is damaged.
  Corrupt,
  // The builder's output writer failed.
  Io,
};

class FstError {
 public:
  // "Error opening FST: An unknown error occurred. This usually means you're
  // trying\nto read data that isn't actually an encoded FST."
  static FstError format();
  // "Error opening FST: expected API version <expected>, got API version
  // <got>. " followed by an explanatory sentence.
  static FstError version(uint64_t expected, uint64_t got);
  // "Error inserting duplicate key: <key>."
  static FstError duplicate_key(std::span<const uint8_t> key);
  // "Error inserting out-of-order key: <got>. (Previous key was <previous>.)
  // Keys must be\ninserted in lexicographic order."
  static FstError out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> got);
  // "Error reading FST: <detail>".
  static FstError corrupt(std::string_view detail);
  static FstError io(IoError error);

  FstErrorKind kind() const { return kind_; }
  // The display text; for Io the writer error's to_string().
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }
  // The writer's error when kind() == Io, else nullptr.
  const IoError* io_error() const { return io_ ? &*io_ : nullptr; }

  // As an I/O error: the writer's own error for Io; kind Other for the key
  // errors (with the text above); kind InvalidData for the rest.
  IoError to_io_error() const;

  friend bool operator==(const FstError&, const FstError&) = default;

 private:
  FstError(FstErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  FstErrorKind kind_;
  std::string message_;
  std::optional<IoError> io_;
};

// A key as it appears in error texts: the text itself when it is valid UTF-8,
// otherwise the list of byte values, as in "[0, 255]".
std::string render_key(std::span<const uint8_t> key);

}  // namespace morvane::fst
