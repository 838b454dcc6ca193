/*
 * Opens a term dictionary from its bytes and answers lookups from them. The parser reads the
 * 12-byte trailer from the end to find the store length S and the format version. It then opens
 * the FST over the leading bytes and the term info store over the next S bytes. It rejects the
 * input when the FST's key count differs from the store's term count. A lookup goes from key to
 * ordinal through the FST, then from ordinal to TermInfo through the store.
 */
#include "morvane/termdict/term_dictionary.h"

#include <string>
#include <vector>

#include "morvane/common/check.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/write.h"
#include "morvane/termdict/term_dictionary_builder.h"

namespace morvane::termdict {

namespace {

// The trailer is the u64 store length followed by the u32 version: 8 + 4 = 12 bytes.
constexpr uint64_t TRAILER_LEN = 12;

// Any FST failure, whether in open or in a lookup, becomes InvalidData with this fixed prefix, so
// callers see a single error kind for damaged FST bytes.
IoError fst_corrupted(const fst::FstError& error) {
  return IoError::invalid_data("Fst data is corrupted: " + error.message());
}

// The bytes of a dictionary without terms, built once.
const OwnedBytes& empty_dictionary_bytes() {
  // The bytes come from running the real builder with no terms, so empty() always matches the
  // builder's current layout. The static local is initialised on the first call only.
  static const OwnedBytes bytes = [] {
    std::vector<uint8_t> out;
    VecWriter writer(out);
    auto builder = TermDictionaryBuilder::create(writer);
    MORVANE_CHECK(builder.has_value(), "assertion failed: writing to memory cannot fail");
    MORVANE_CHECK(std::move(*builder).finish().has_value(),
                  "assertion failed: writing to memory cannot fail");
    return OwnedBytes::from_vector(std::move(out));
  }();
  return bytes;
}

}  // namespace

// Copies nothing itself: reads the slice's bytes, passing on any read error, then parses them with
// the OwnedBytes overload.
Result<TermDictionary, IoError> TermDictionary::open(const FileSlice& slice) {
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes bytes, slice.read_bytes());
  return open(std::move(bytes));
}

Result<TermDictionary, IoError> TermDictionary::open(OwnedBytes bytes) {
  const size_t len = bytes.len();
  if (len < TRAILER_LEN) return Err(IoError::unexpected_eof());
  // The store length sits at len-12 and the version at len-4. The version is checked first, so a
  // wrong version is reported even when the length is also bad.
  const uint64_t store_len = load_u64_le(bytes.data() + len - TRAILER_LEN);
  const uint32_t version = load_u32_le(bytes.data() + len - 4);
  if (version != TERM_DICTIONARY_VERSION) {
    return Err(IoError(IoErrorKind::Other, "Unsupported fst version, expected " +
                                               std::to_string(TERM_DICTIONARY_VERSION) +
                                               ", found " + std::to_string(version)));
  }
  // Comparing against len-12, rather than subtracting first, keeps the next subtraction from
  // wrapping around.
  if (store_len > len - TRAILER_LEN) {
    return Err(IoError::invalid_data("Term dictionary is corrupted: term info store length " +
                                     std::to_string(store_len) + " exceeds the file"));
  }
  // Example: the empty dictionary is 60 bytes with S = 16, so fst_len = 60 - 12 - 16 = 32 and the
  // store is bytes [32, 48).
  const size_t fst_len = len - TRAILER_LEN - store_len;
  auto fst = fst::Fst::open(bytes.slice({0, fst_len}));
  if (!fst) return Err(fst_corrupted(fst.error()));
  MORVANE_ASSIGN_OR_RETURN(TermInfoStore store,
                           TermInfoStore::open(bytes.slice({fst_len, len - TRAILER_LEN})));
  // Each FST value is an ordinal used to index the store, so the two counts must agree before any
  // lookup runs.
  if (fst->num_keys() != store.num_terms()) {
    return Err(IoError::invalid_data(
        "Term dictionary is corrupted: the FST holds " + std::to_string(fst->num_keys()) +
        " keys but the term info store " + std::to_string(store.num_terms()) + " terms"));
  }
  return TermDictionary(std::move(fst).value(), std::move(store));
}

TermDictionary TermDictionary::empty() {
  auto dictionary = open(empty_dictionary_bytes());
  MORVANE_CHECK(dictionary.has_value(), "assertion failed: the empty dictionary opens");
  return std::move(dictionary).value();
}

Result<std::optional<TermOrdinal>, IoError> TermDictionary::term_ord(
    std::span<const uint8_t> key) const {
  // The FST yields an error for damaged nodes, an empty optional for an absent key, or the key's
  // ordinal.
  auto ord = fst_.get(key);
  if (!ord) return Err(fst_corrupted(ord.error()));
  return *ord;
}

Result<std::optional<TermInfo>, IoError> TermDictionary::get(std::span<const uint8_t> key) const {
  MORVANE_ASSIGN_OR_RETURN(std::optional<TermOrdinal> ord, term_ord(key));
  // An absent key is not an error; only ordinals found in the FST reach the store.
  if (!ord) return std::optional<TermInfo>();
  MORVANE_ASSIGN_OR_RETURN(TermInfo info, store_.get(*ord));
  return std::optional<TermInfo>(info);
}

}  // namespace morvane::termdict
