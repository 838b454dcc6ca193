#include "morvane/tokenizer/lower_caser.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstring>

#include "morvane/common/check.h"
#include "morvane/tokenizer/utf8_decoder.h"

namespace morvane::detail {
namespace {

// Root-locale case mapper, opened on the first non-ASCII token and kept for
// the life of the process. ICU allows concurrent use of a const UCaseMap.
const UCaseMap* root_case_map() {
  static const UCaseMap* const map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", 0, &status);
    MORVANE_CHECK(U_SUCCESS(status) && opened != nullptr,
                  "assertion failed: ICU root case map is available");
    return opened;
  }();
  return map;
}

// Appends the full lower-case mapping of `code_point`, whose UTF-8 form is
// `utf8`, going to ICU only on a cache miss.
void append_lower(char32_t code_point, const char* utf8, std::int32_t length,
                  LowerCaserScratch& scratch) {
  LowerCaserScratch::Entry& entry = scratch.cache[code_point % LowerCaserScratch::CACHE_SIZE];
  if (entry.code_point == code_point) {
    scratch.buffer.append(entry.bytes, entry.length);
    return;
  }
  char mapped[32];
  UErrorCode status = U_ZERO_ERROR;
  // Mapping the character alone is what rules out context: with nothing
  // before it, a capital sigma never counts as word-final.
  const std::int32_t written =
      ucasemap_utf8ToLower(root_case_map(), mapped, sizeof mapped, utf8, length, &status);
  if (U_FAILURE(status) || written < 0 || written > static_cast<std::int32_t>(sizeof mapped)) {
    scratch.buffer.append(utf8, static_cast<std::size_t>(length));
    return;
  }
  const auto size = static_cast<std::size_t>(written);
  scratch.buffer.append(mapped, size);
  if (size <= sizeof entry.bytes) {
    entry.code_point = code_point;
    entry.length = static_cast<std::uint8_t>(size);
    std::memcpy(entry.bytes, mapped, size);
  }
}

}  // namespace

void lower_case_unicode(std::string& text, std::size_t from, LowerCaserScratch& scratch) {
  std::string& out = scratch.buffer;
  out.assign(text, 0, from);
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = from;
  while (i < size) {
    const unsigned char b = data[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(static_cast<unsigned char>(b - 'A') < 26 ? b | 0x20 : b));
      ++i;
      continue;
    }
    const DecodedChar decoded = decode_utf8(data + i, size - i);
    if (decoded.length == 0) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    append_lower(decoded.code_point, text.data() + i, static_cast<std::int32_t>(decoded.length),
                 scratch);
    i += decoded.length;
  }
  text.swap(out);
}

}  // namespace morvane::detail
