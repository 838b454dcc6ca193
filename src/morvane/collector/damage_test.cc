// Damage loop: a small published segment whose component files are
// truncated or get flipped bytes (rewritten with a valid footer, so the
// damage reaches the decoders): every reader build and every search ends
// with a result or an error, never a crash or a hang.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/query/term_query.h"
#include "morvane/reader/index_reader.h"
#include "morvane/reader/test_index.h"

namespace morvane {
namespace {

using testing::TestDoc;
using testing::TestIndex;

// Damages one component file of a freshly written segment per round and checks that reader builds
// and searches end in a value or an error. Each round writes 300 random documents and deletes two,
// then truncates or bit-flips the chosen component. It then rewrites and publishes the segment,
// and run_searches opens a reader and tallies which builds and calls succeeded or failed. A second
// case writes a delete bit set too short for its segment and expects DataCorruption when the
// reader is built.
std::vector<std::string> words(std::mt19937& rng, size_t n) {
  static const char* VOCABULARY[] = {"a", "b", "c", "d", "e", "f"};
  std::vector<std::string> out;
  // Terms come from six one-letter words, so the searched terms a, c and f occur in most
  // documents.
  for (size_t i = 0; i < n; ++i) out.emplace_back(VOCABULARY[rng() % 6]);
  return out;
}

// Totals over all components and rounds; only success or failure is tallied, never the returned
// values.
struct DamageOutcome {
  size_t builds_failed = 0;
  size_t searches_ok = 0;
  size_t searches_failed = 0;
};

void run_searches(const TestIndex& t, DamageOutcome& outcome) {
  // A manual reader loads the current commit once and does not reload on its own, so each call
  // sees exactly the segment just published.
  Result<IndexReader, MorvaneError> reader =
      IndexReaderBuilder(t.index).reload_policy(ReloadPolicy::Manual).try_into();
  // Damage may already fail the build; in that case no search runs for this round.
  if (!reader) {
    ++outcome.builds_failed;
    return;
  }
  Searcher searcher = reader->searcher();
  // ok picks which counter to increment; the answer itself is not checked, only that a value or an
  // error came back.
  auto tally = [&](bool ok) { ++(ok ? outcome.searches_ok : outcome.searches_failed); };
  // Body terms are indexed with positions and title terms with frequencies only, so different
  // posting data is decoded.
  for (const char* text : {"a", "c", "f"}) {
    query::TermQuery body(t.body_term(text), IndexRecordOption::WithFreqsAndPositions);
    query::TermQuery title(t.title_term(text), IndexRecordOption::WithFreqs);
    for (const query::TermQuery* query : {&body, &title}) {
      tally(searcher.search(*query, collector::Count()).has_value());
      tally(searcher.search(*query, collector::TopDocs::with_limit(5)).has_value());
      tally(query->count(searcher).has_value());
      // Explaining needs a document 0 in segment 0, which a damaged segment may lack.
      if (!searcher.segment_readers().empty() && searcher.segment_reader(0).max_doc() > 0) {
        tally(query->explain(searcher, DocAddress{0, 0}).has_value());
      }
    }
  }
  for (const auto& segment : searcher.segment_readers()) {
    // A stride of 37 samples the store: with 300 documents it reads documents 0, 37, ..., 296,
    // nine reads.
    for (DocId doc = 0; doc < segment->max_doc(); doc += 37) {
      tally(searcher.doc(DocAddress{0, doc}).has_value());
    }
  }
}

TEST(DamageTest, DamagedComponentsGiveResultsOrErrors) {
  const uint32_t seed = 777;
  // The fixed seed is printed so a failing round can be replayed.
  std::printf("seed %u\n", seed);
  // Setting the environment variable raises the rounds per component from 16 to 400.
  const bool long_form = std::getenv("VESK_LONG_TESTS") != nullptr;
  // The short form stays well under 20 s in the sanitizer build.
  const int rounds = long_form ? 400 : 16;
  std::mt19937 rng(seed);
  DamageOutcome outcome;
  size_t damaged_files = 0;
  for (SegmentComponent component :
       {SegmentComponent::Terms, SegmentComponent::Postings, SegmentComponent::Positions,
        SegmentComponent::FastFields, SegmentComponent::FieldNorms, SegmentComponent::Store,
        SegmentComponent::Delete}) {
    for (int round = 0; round < rounds; ++round) {
      // A fresh index per round keeps each damage separate from earlier ones.
      TestIndex t;
      std::vector<TestDoc> docs;
      for (uint64_t i = 0; i < 300; ++i) docs.push_back(TestDoc{words(rng, 1 + rng() % 12), words(rng, 1 + rng() % 3), i});
      // Deleting documents 3 and 100 gives the segment a Delete file to damage.
      SegmentMeta meta = t.delete_docs(t.write_segment(docs), {3, 100}, 1);
      const std::string path = meta.relative_path(component);
      const ManagedDirectory& directory = t.index.directory();
      OwnedBytes payload = directory.open_read(path).value().read_bytes().value();
      std::vector<uint8_t> bytes(payload.as_slice().begin(), payload.as_slice().end());
      // An empty file has no byte to damage, and rng() % 0 below would divide by zero; such a
      // round is skipped and not counted.
      if (bytes.empty()) continue;
      // Even rounds truncate to a length from 0 to size - 1, so the file always shrinks. Odd
      // rounds flip 1 to 4 random bits, and two flips of the same bit cancel.
      if (round % 2 == 0) {
        bytes.resize(rng() % bytes.size());
      } else {
        const size_t flips = 1 + rng() % 4;
        for (size_t i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= 1u << (rng() % 8);
      }
      // The damaged bytes replace the file through a delete followed by a new write, completed by
      // terminate().
      ASSERT_TRUE(directory.delete_file(path).has_value());
      WritePtr write = directory.open_write(path).value();
      ASSERT_TRUE(write->write_all(bytes).has_value());
      ASSERT_TRUE(std::move(*write).terminate().has_value());
      ++damaged_files;
      // Publishing the meta makes the next reader open the damaged segment.
      t.publish({meta});
      run_searches(t, outcome);
    }
  }
  std::printf("damaged %zu files: %zu builds failed, %zu searches ok, %zu failed\n",
              damaged_files, outcome.builds_failed, outcome.searches_ok,
              outcome.searches_failed);
  // The loop exercised both outcomes.
  EXPECT_GT(outcome.builds_failed, 0u);
  EXPECT_GT(outcome.searches_ok, 0u);
  EXPECT_GT(outcome.searches_failed, 0u);
}

TEST(DamageTest, ShortDeleteFileIsAnError) {
  TestIndex t;
  std::vector<TestDoc> docs(130, TestDoc{{"a"}, {}, 0});
  SegmentMeta meta = t.write_segment(docs);
  // A bit set over 64 documents for a segment of 130.
  Segment segment = t.index.segment(meta).with_delete_meta(1, 1);
  // A full set over 64 with document 0 removed holds bits for fewer documents than the segment's
  // 130. Building a reader must therefore report corruption instead of reading past the set.
  BitSet alive = BitSet::with_max_value_and_full(64);
  alive.remove(0);
  WritePtr write = segment.open_write(SegmentComponent::Delete).value();
  ASSERT_TRUE(alive.serialize(*write).has_value());
  ASSERT_TRUE(std::move(*write).terminate().has_value());
  t.publish({segment.meta()});
  auto reader = IndexReaderBuilder(t.index).reload_policy(ReloadPolicy::Manual).try_into();
  ASSERT_FALSE(reader.has_value());
  EXPECT_TRUE(reader.error().is<MorvaneError::DataCorruption>()) << reader.error().to_string();
}

}  // namespace
}  // namespace morvane
