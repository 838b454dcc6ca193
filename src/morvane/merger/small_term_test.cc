// The small-term copy of merges on hand-made tails: what it accepts it
// rebases and copies exactly; anything that is not a tail of exactly the
// counts given is refused, so that the general path reads (and reports) it.
#include "morvane/merger/small_term.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::merger {
namespace {

// Single-byte VInts carry their value with the stop bit set.
constexpr uint8_t v(uint8_t value) { return static_cast<uint8_t>(0x80 | value); }

TEST(SmallTermTest, RefusesEveryTailThatDoesNotMatchItsCounts) {
  const SourceDocMapping no_deletes(100, {});
  // Two documents (3 and 5) with frequencies 1 and 2; positions: no block,
  // then three deltas.
  const std::vector<uint8_t> postings = {v(3), v(2), v(1), v(2)};
  const std::vector<uint8_t> positions = {v(0), v(4), v(1), v(6)};
  struct Case {
    std::string name;
    uint32_t doc_freq;
    std::vector<uint8_t> postings;
    std::vector<uint8_t> positions;
    DocId max_doc;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"well formed", 2, postings, positions, 10, true},
      {"postings cut short", 2, {v(3), v(2), v(1)}, positions, 10, false},
      {"postings with a byte more", 2, {v(3), v(2), v(1), v(2), v(0)}, positions, 10, false},
      {"a repeated document", 2, {v(3), v(0), v(1), v(2)}, positions, 10, false},
      {"a document beyond max_doc", 2, postings, positions, 5, false},
      {"a zero frequency", 2, {v(3), v(2), v(0), v(2)}, positions, 10, false},
      {"a VInt without its stop byte", 2, {v(3), 0x02, 0x01, v(2)}, positions, 10, false},
      {"a bit-packed position block", 2, postings, {v(1), v(4), v(1), v(6)}, 10, false},
      {"a position missing", 2, postings, {v(0), v(4), v(1)}, 10, false},
      {"a position more", 2, postings, {v(0), v(4), v(1), v(6), v(2)}, 10, false},
      {"a source past the tail size", 128, postings, positions, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallTerm term;
    term.reset(/*with_freqs=*/true, /*with_positions=*/true);
    EXPECT_EQ(term.add_source(c.doc_freq, c.postings, c.positions, no_deletes, c.max_doc),
              c.accepted);
  }
}

TEST(SmallTermTest, DeletedDocumentsLeaveWithTheirPositions) {
  // Source 1: documents 3 and 5 (document 3 deleted); source 2: document 0.
  SmallTerm term;
  term.reset(true, true);
  std::vector<DocId> old_to_new(10, END_DOC);
  old_to_new[5] = 7;
  ASSERT_TRUE(term.add_source(2, std::vector<uint8_t>{v(3), v(2), v(1), v(2)},
                              std::vector<uint8_t>{v(0), v(4), v(1), v(6)},
                              SourceDocMapping(0, old_to_new), 10));
  ASSERT_TRUE(term.add_source(1, std::vector<uint8_t>{v(0), v(1)},
                              std::vector<uint8_t>{v(0), v(9)}, SourceDocMapping(8, {}), 1));
  EXPECT_EQ(std::vector<DocId>(term.docs().begin(), term.docs().end()),
            (std::vector<DocId>{7, 8}));
  EXPECT_EQ(std::vector<uint8_t>(term.encoded_positions().begin(), term.encoded_positions().end()),
            (std::vector<uint8_t>{v(1), v(6), v(9)}));

  // Every document of a source deleted: nothing left of the term.
  SmallTerm gone;
  gone.reset(true, true);
  ASSERT_TRUE(gone.add_source(1, std::vector<uint8_t>{v(3), v(1)},
                              std::vector<uint8_t>{v(0), v(4)},
                              SourceDocMapping(0, std::vector<DocId>(10, END_DOC)), 10));
  EXPECT_EQ(gone.doc_freq(), 0u);

  // 127 live positions fit the tail; the 128th would start a block.
  SmallTerm full;
  full.reset(true, true);
  std::vector<uint8_t> many = {v(0)};
  many.insert(many.end(), 127, v(1));
  ASSERT_TRUE(full.add_source(1, std::vector<uint8_t>{v(0), v(127)}, many,
                              SourceDocMapping(0, {}), 1));
  EXPECT_FALSE(full.add_source(1, std::vector<uint8_t>{v(0), v(1)},
                               std::vector<uint8_t>{v(0), v(1)}, SourceDocMapping(1, {}), 1));
}

}  // namespace
}  // namespace morvane::merger
