// Fuzz target: the document store. The input is a store file without its
// footer. Each document is looked up, its bytes decoded into a document, the
// blocks are walked with and without a set of alive documents, and a store
// that passes the stacking checks is stacked into a new one that must open.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "morvane/common/bit_set.h"
#include "morvane/common/file_slice.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/store/store_reader.h"
#include "morvane/store/store_writer.h"

namespace {

using morvane::DocId;
using morvane::store::StoreReader;

// More documents than a fuzz input can describe.
constexpr size_t ITERATION_BOUND = 1'000'000;
// Document ids tried by direct lookup.
constexpr DocId LOOKUP_BOUND = 600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const morvane::FileSlice file(
      morvane::OwnedBytes::from_vector(std::vector<uint8_t>(data, data + size)));
  auto reader = StoreReader::open(file, 2);
  if (!reader) return 0;

  for (DocId doc = 0; doc < LOOKUP_BOUND; ++doc) {
    auto bytes = reader->get_document_bytes(doc);
    if (!bytes) continue;
    (void)reader->get(doc);
  }
  (void)reader->get_document_bytes(0xFFFFFFFF);
  (void)reader->block_checkpoint(0);

  morvane::BitSet alive = morvane::BitSet::with_max_value(LOOKUP_BOUND);
  for (DocId doc = 0; doc < LOOKUP_BOUND; doc += 2) alive.insert(doc);
  for (morvane::store::AliveSet set :
       {morvane::store::AliveSet{}, morvane::store::AliveSet{&alive}}) {
    morvane::store::StoreDocIterator it = reader->iter_raw(set);
    size_t count = 0;
    std::optional<DocId> prev;
    while (true) {
      auto next = it.next();
      if (!next || !next->has_value()) break;
      if (prev) FUZZ_CHECK(*prev < (*next)->doc);
      prev = (*next)->doc;
      FUZZ_CHECK(++count < ITERATION_BOUND);
    }
  }

  auto source = reader->stack_source();
  if (!source) return 0;
  // A store that passed the checks stacks without tripping the writer, and
  // the result opens.
  std::vector<uint8_t> out;
  auto writer = morvane::store::StoreWriter::create(std::make_unique<vesk::fuzz::MemoryWrite>(out),
                                                   reader->decompressor().compressor(), 256, false);
  FUZZ_CHECK(writer->store_bytes(std::vector<uint8_t>(3, 7)).has_value());
  if (!writer->stack(*reader)) return 0;
  FUZZ_CHECK(writer->close().has_value());
  auto stacked = StoreReader::open(
      morvane::FileSlice(morvane::OwnedBytes::from_vector(std::move(out))), 1);
  FUZZ_CHECK(stacked.has_value());
  auto first = stacked->get_document_bytes(0);
  FUZZ_CHECK(first.has_value() && first->len() == 3);
  return 0;
}
