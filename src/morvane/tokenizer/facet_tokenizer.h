// FacetTokenizer: the tokens of an encoded facet path, one per ancestor.
//
// Input is the encoded facet: segments joined by the byte 0x00, with no
// leading separator; the root facet is the empty string. The stream first
// emits the root token (empty text), then one token per segment whose text is
// the encoded prefix up to and including that segment, so a facet a/b/c gives
// "", "a", "a\0b", "a\0b\0c" and a search for any ancestor finds the value.
// Token i has position i and offsets 0 to the prefix's byte length.
//
// Used by the segment writer for facet fields; not registered by name.
// One live stream per tokenizer, single-threaded; copies are independent.
#pragma once

#include <cstddef>
#include <string_view>

#include "morvane/tokenizer_api/token.h"
#include "morvane/tokenizer_api/token_stream.h"

namespace morvane {

// Stream of FacetTokenizer. Created before the root token.
class FacetTokenStream final : public TokenStream {
 public:
  FacetTokenStream(std::string_view encoded_facet, Token& token)
      : encoded_(encoded_facet), token_(&token) {}

  bool advance() override {
    std::size_t end;
    if (!root_emitted_) {
      root_emitted_ = true;
      end = 0;
    } else {
      // next_segment_ is one past the previous prefix's separator; it passes
      // the end once the whole path has been emitted.
      if (next_segment_ > encoded_.size()) return false;
      const std::size_t separator = encoded_.find('\0', next_segment_);
      end = separator == std::string_view::npos ? encoded_.size() : separator;
      next_segment_ = end + 1;
    }
    Token& token = *token_;
    token.offset_from = 0;
    token.offset_to = end;
    ++token.position;
    token.text.assign(encoded_.data(), end);
    return true;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  std::string_view encoded_;
  bool root_emitted_ = false;
  // The root facet has no segment, so an empty path starts past the end.
  std::size_t next_segment_ = encoded_.empty() ? 1 : 0;
  Token* token_;  // owned by the tokenizer
};

class FacetTokenizer {
 public:
  using Stream = FacetTokenStream;

  // A stream over the encoded facet; invalidates the previous stream.
  Stream token_stream(std::string_view encoded_facet) {
    token_.reset();
    return Stream(encoded_facet, token_);
  }

 private:
  Token token_;
};

}  // namespace morvane
