// The I/O errors the sorted string table reports, with their fixed texts, and
// the texts of its fatal contract checks.
//
// Readers return these as values: damaged or truncated bytes never stop the
// process. Stateless free functions, callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "morvane/common/io_error.h"

namespace morvane::sstable {

// InvalidData "SSTable corruption": an index that fails to load, and any
// inconsistency met while decoding blocks (bad varint, key header pointing
// past the previous key, value part shorter than the key count, ...).
IoError sstable_corruption();

// InvalidData "Unsupported sstable version, expected one of [2, 3], found <v>".
IoError unsupported_version(uint32_t version);

// UnexpectedEof "failed to read block_len": 1 to 3 bytes where a block length
// field was expected.
IoError failed_to_read_block_len();

// UnexpectedEof "failed to read block content": a block shorter than its
// length field announces.
IoError failed_to_read_block_content();

// Other <zstd's error name> for a zstd result code; a name that is not valid
// UTF-8 becomes "bad error message from zstd".
IoError zstd_error(size_t zstd_code);
IoError zstd_error_from_name(const char* name);

// "[97, 98, 99]": the byte values of a key, as shown in contract messages.
std::string bytes_to_debug_list(std::span<const uint8_t> bytes);

}  // namespace morvane::sstable
