// Footer: the versioned checksum record at the end of every file written
// through ManagedDirectory::open_write.
//
// Byte layout, after the payload:
//   n bytes    the Footer as compact JSON, keys in this order:
//              {"version":{"major":M,"minor":m,"patch":p,"index_format_version":F},"crc":C}
//              (numbers in decimal, no spaces)
//   4 bytes    n, u32 little-endian
//   4 bytes    FOOTER_MAGIC_NUMBER (1337), u32 little-endian
// `crc` is the CRC-32 (IEEE) of every payload byte. Reading rejects JSON
// longer than FOOTER_MAX_LEN bytes. The stored CRC is not checked when a file
// is opened; validate_checksum() does that on request.
//
// Plain value type with static helpers; no shared state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "morvane/common/file_slice.h"
#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/error/incompatibility.h"
#include "morvane/error/version.h"

namespace morvane {

inline constexpr uint32_t FOOTER_MAGIC_NUMBER = 1337;
inline constexpr uint32_t FOOTER_MAX_LEN = 50000;
// The two u32 words after the footer JSON.
inline constexpr size_t FOOTER_TRAILER_LEN = 8;

struct Footer {
  Version version;
  uint32_t crc = 0;

  // A footer of this library's VERSION for a payload with checksum `crc`.
  static Footer for_crc(uint32_t crc) { return Footer{VERSION, crc}; }

  // The compact JSON text.
  std::string to_json() const;
  // Parses the JSON text. Failure: InvalidData with the parser's message.
  static Result<Footer, IoError> from_json(std::span<const uint8_t> text);

  // Writes JSON, length word and magic number to `writer`.
  IoResult append_footer(Write& writer) const;

  // Splits a footed file into its footer and its payload slice. Failures
  // (never a read outside `file`):
  //   len < 4: UnexpectedEof "File corrupted. The file is smaller than 4 bytes (len=L)."
  //   len < 8: UnexpectedEof "File corrupted. The file is smaller than the 8 bytes of a
  //            footer trailer (len=L)."
  //   magic != 1337: InvalidData "Footer magic byte mismatch. ..."
  //   n > 50000: InvalidData "Footer seems invalid as it suggests a footer len of n. ..."
  //   len < n + 8: UnexpectedEof "File corrupted. The file is smaller than it's footer
  //                bytes (len=n+8)."
  //   bad JSON: InvalidData with the parser's message.
  static Result<std::pair<Footer, FileSlice>, IoError> extract_footer(const FileSlice& file);

  // Whether this library can read the file: index format version between
  // INDEX_FORMAT_OLDEST_SUPPORTED_VERSION and INDEX_FORMAT_VERSION. Failure:
  // the index-mismatch Incompatibility (library VERSION, this version).
  Result<void, Incompatibility> check_compatibility() const;

  friend bool operator==(const Footer&, const Footer&) = default;
};

}  // namespace morvane
