#include "vesk_indexer/query/query_text.h"

#include <memory>

#include "morvane/tokenizer/lower_caser.h"

namespace vesk {
namespace {

// The byte length of the white-space character starting at text[i], or 0.
// Matching encoded bytes is enough: in valid UTF-8 a lead byte never occurs
// inside another character.
size_t whitespace_len(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) -> unsigned char {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  const unsigned char b0 = byte(0);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 == 0xC2) return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
  if (b0 == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
  if (b0 == 0xE2) {
    const unsigned char b1 = byte(1), b2 = byte(2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;
    }
    return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
  }
  if (b0 == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
  return 0;
}

}  // namespace

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t len = whitespace_len(text, i);
    if (len == 0) {
      ++i;
      continue;
    }
    if (i > start) words.push_back(text.substr(start, i - start));
    i += len;
    start = i;
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

std::string lower_case_text(std::string_view text) {
  std::string out(text);
  // The scratch holds a cache of a few kilobytes: one per thread, reused by
  // every word that thread lower-cases.
  thread_local const auto scratch = std::make_unique<morvane::detail::LowerCaserScratch>();
  morvane::detail::lower_case(out, *scratch);
  return out;
}

}  // namespace vesk
