/*
 * Writes a term dictionary as a stream. Each key goes to the FST builder with a running ordinal,
 * and each TermInfo goes to the store writer. Calls must alternate: insert_term, then
 * insert_term_info. finish() closes the FST, then appends the store and the 12-byte trailer.
 */
#include "morvane/termdict/term_dictionary_builder.h"

#include "morvane/common/check.h"
#include "morvane/common/counting_writer.h"
#include "morvane/common/little_endian.h"
#include "morvane/termdict/term_dictionary.h"

namespace morvane::termdict {

Result<TermDictionaryBuilder, IoError> TermDictionaryBuilder::create(Write& writer) {
  auto fst_builder = fst::Builder::create(writer);
  if (!fst_builder) return Err(fst_builder.error().to_io_error());
  return TermDictionaryBuilder(writer, std::move(fst_builder).value());
}

IoResult TermDictionaryBuilder::insert_term(std::span<const uint8_t> key) {
  // The ordinal is the count before this key, so the first key gets 0. The counter grows only on
  // success, so a rejected key uses up no ordinal.
  auto inserted = fst_builder_.insert(key, num_terms_);
  if (!inserted) return Err(inserted.error().to_io_error());
  ++num_terms_;
  return Ok();
}

void TermDictionaryBuilder::insert_term_info(const TermInfo& term_info) {
  // A store count below num_terms_ means the latest key still lacks its TermInfo. A second info
  // for the same key would fail this check.
  MORVANE_CHECK(store_writer_.num_terms() < num_terms_,
                "assertion failed: one term info per inserted term");
  store_writer_.write_term_info(term_info);
}

IoResult TermDictionaryBuilder::insert(std::span<const uint8_t> key, const TermInfo& term_info) {
  MORVANE_TRY(insert_term(key));
  insert_term_info(term_info);
  return Ok();
}

IoResult TermDictionaryBuilder::finish() && {
  MORVANE_CHECK(store_writer_.num_terms() == num_terms_,
                "assertion failed: one term info per inserted term");
  // The FST must be finished before the store is written, because the reader expects the FST bytes
  // first.
  auto finished = fst_builder_.finish();
  if (!finished) return Err(finished.error().to_io_error());
  // The counter wraps the writer only while the store is serialized, so written_bytes() is exactly
  // S for the trailer.
  CountingWriter counting(*writer_);
  MORVANE_TRY(store_writer_.serialize(counting));
  uint8_t trailer[12];
  store_u64_le(trailer, counting.written_bytes());
  store_u32_le(trailer + 8, TERM_DICTIONARY_VERSION);
  MORVANE_TRY(writer_->write_all(std::span<const uint8_t>(trailer, sizeof(trailer))));
  return writer_->flush();
}

}  // namespace morvane::termdict
