// TermDictionaryBuilder: writes one field's term dictionary (layout in
// term_dictionary.h) from terms given in strictly increasing byte order, each
// with its TermInfo.
//
// Each inserted term gets the next ordinal (0, 1, 2, ...) as its FST value;
// its TermInfo goes to the term info store, which is written after the FST.
// The builder borrows its writer, which must outlive it. Single owner; not
// thread-safe. After a writer error the builder must be dropped; after a
// rejected key it stays usable.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "morvane/common/io_error.h"
#include "morvane/common/result.h"
#include "morvane/common/write.h"
#include "morvane/common/key_bytes.h"
#include "morvane/fst/builder.h"
#include "morvane/termdict/term_info.h"
#include "morvane/termdict/term_info_store_writer.h"

namespace morvane::termdict {

class TermDictionaryBuilder {
 public:
  // Starts a dictionary on `writer` (writes the FST header). Failures: the
  // writer's.
  static Result<TermDictionaryBuilder, IoError> create(Write& writer);

  TermDictionaryBuilder(TermDictionaryBuilder&&) = default;
  TermDictionaryBuilder& operator=(TermDictionaryBuilder&&) = default;

  // Adds `key` with the next ordinal; insert_term_info must follow with its
  // TermInfo before the next key. Failures: kind Other with the FST builder's
  // text for a duplicate or out-of-order key (the key is not added); the
  // writer's errors.
  IoResult insert_term(std::span<const uint8_t> key);
  IoResult insert_term(std::string_view key) { return insert_term(key_bytes(key)); }

  // Records the TermInfo of the key just inserted. Requires: exactly one per
  // inserted key, with contiguous ranges (see term_info_store_writer.h).
  void insert_term_info(const TermInfo& term_info);

  // insert_term then, if it succeeded, insert_term_info.
  IoResult insert(std::span<const uint8_t> key, const TermInfo& term_info);
  IoResult insert(std::string_view key, const TermInfo& term_info) {
    return insert(key_bytes(key), term_info);
  }

  // Number of keys inserted so far (the next ordinal).
  uint64_t num_terms() const { return num_terms_; }

  // Finishes the FST, then writes the term info store, its length (u64) and
  // the version (u32, 1), and flushes the writer. Requires: every key has its
  // TermInfo. Failures: the writer's.
  IoResult finish() &&;

 private:
  TermDictionaryBuilder(Write& writer, fst::Builder fst_builder)
      : writer_(&writer), fst_builder_(std::move(fst_builder)) {}

  Write* writer_;
  fst::Builder fst_builder_;
  TermInfoStoreWriter store_writer_;
  uint64_t num_terms_ = 0;
};

}  // namespace morvane::termdict
