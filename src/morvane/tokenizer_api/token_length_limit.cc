#include "morvane/tokenizer_api/token_length_limit.h"

#include "morvane/common/log.h"

namespace morvane {

bool accept_token_length(std::size_t length) {
  if (length <= MAX_TOKEN_LEN) [[likely]]
    return true;
  // The logger lookup takes the log registry's mutex; it is only paid on the
  // rare oversize token.
  log::get("morvane::postings::postings_writer")
      .warn(
          "A token exceeding MAX_TOKEN_LEN ({}>{}) was dropped. Search for MAX_TOKEN_LEN in the "
          "documentation for more information.",
          length, MAX_TOKEN_LEN);
  return false;
}

}  // namespace morvane
