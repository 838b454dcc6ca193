// Fuzz target: the alive bit set of a ".del" file. The input is the file
// without its footer. It is opened for the segment size it names in its
// first word (as for a file that matches its segment) and for sizes around
// it; an opened set must agree with itself: its count of alive documents,
// its bound, membership below the bound and its intersection with a full
// set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "morvane/common/owned_bytes.h"
#include "morvane/reader/alive_bit_set.h"

namespace {

using morvane::AliveBitSet;
using morvane::DocId;

void check(const AliveBitSet& alive, uint32_t max_doc) {
  FUZZ_CHECK(alive.max_value() == max_doc);
  uint64_t counted = 0;
  for (DocId doc = 0; doc < max_doc; ++doc) counted += alive.is_alive(doc) ? 1 : 0;
  FUZZ_CHECK(counted == alive.num_alive_docs());
  FUZZ_CHECK(!alive.is_alive(max_doc));
  const AliveBitSet both = AliveBitSet::intersect(alive, AliveBitSet::all_alive(max_doc));
  FUZZ_CHECK(both.num_alive_docs() == alive.num_alive_docs());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  uint32_t named = 0;
  for (size_t i = 0; i < std::min<size_t>(size, 4); ++i) named |= uint32_t{data[i]} << (8 * i);
  for (uint32_t max_doc : {named, named + 1, named - 1, uint32_t{0}}) {
    auto alive = AliveBitSet::open(morvane::OwnedBytes::from_vector(bytes), max_doc);
    // An opened set holds a word per 64 documents, so max_doc is bounded by
    // the input and the loop in check() stays short.
    if (alive) check(*alive, max_doc);
  }
  return 0;
}
