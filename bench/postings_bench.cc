// Postings reading: advance() over a long list, seek() to sparse targets,
// and advance() with term frequencies, on one term of 1,000,000 documents
// written through the real serializers; positions of every or of sparse
// documents, and position reads walking backwards through a term; and many
// rare terms, each a single VInt-encoded tail block.
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane/directory/composite_file.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/postings/inverted_index_serializer.h"
#include "morvane/postings/position_reader.h"
#include "morvane/postings/segment_postings.h"
#include "morvane/schema/schema.h"
#include "morvane/schema/text_options.h"
#include "morvane/termdict/term_dictionary.h"

namespace {

using morvane::DocId;
using morvane::END_DOC;
using morvane::IndexRecordOption;
using morvane::OwnedBytes;

// One term's list has this many documents; with gaps of 1 to 6 between ids, the last id lands near
// 3,500,000.
constexpr uint32_t NUM_DOCS = 1000000;

// One term written once and shared: its ascending doc ids, its TermInfo from the dictionary, and
// the postings and positions bytes that SegmentPostings reads.
struct LongList {
  std::vector<DocId> docs;
  morvane::termdict::TermInfo info;
  OwnedBytes postings;
  OwnedBytes positions;
};

// Returns the bytes of section 0 of the composite file at `path` in the in-memory directory.
OwnedBytes section(const morvane::RamDirectory& directory, const std::string& path) {
  auto composite = morvane::CompositeFile::open(directory.open_read(path).value()).value();
  return composite.open_read(0)->read_bytes().value();
}

// The fixed seed gives the same list on every run. Each id grows by 1 to 6, so ids are strictly
// increasing. Each doc gets a term frequency of 1 + d % 3 and that many position deltas, taken
// from the front of {1 + d % 5, 3, 7}. For example, d = 7 gives tf 2 and deltas {3, 3}.
LongList build_list(IndexRecordOption option) {
  LongList out;
  std::mt19937 rng(5);
  DocId doc = 0;
  for (uint32_t i = 0; i < NUM_DOCS; ++i) {
    doc += 1 + rng() % 6;
    out.docs.push_back(doc);
  }
  morvane::SchemaBuilder builder;
  morvane::TextOptions text;
  text.set_indexing_options(morvane::TextFieldIndexing().set_index_option(option));
  const morvane::Field field = builder.add_text_field("body", text).value();
  morvane::Schema schema = std::move(builder).build().value();
  morvane::RamDirectory directory;
  morvane::postings::InvertedIndexSerializer serializer(
      schema, directory.open_write("s.term").value(), directory.open_write("s.idx").value(),
      directory.open_write("s.pos").value());
  auto field_serializer = serializer.new_field(field, 0, std::nullopt).value();
  const uint8_t key[] = {'t'};
  (void)field_serializer.new_term(key, true);
  for (DocId d : out.docs) {
    const uint32_t deltas[] = {1 + d % 5, 3, 7};
    field_serializer.write_doc(d, 1 + d % 3, std::span<const uint32_t>(deltas, 1 + d % 3));
  }
  (void)std::move(field_serializer).close();
  (void)std::move(serializer).close();
  // SegmentPostings is given the postings section without its first 8 bytes. The short lists below
  // take the same slice.
  auto postings_section = section(directory, "s.idx");
  out.postings = postings_section.slice({8, postings_section.len()});
  out.positions = section(directory, "s.pos");
  auto dictionary = morvane::termdict::TermDictionary::open(section(directory, "s.term")).value();
  out.info = **dictionary.get("t");
  return out;
}

// Function-local statics build each list once, on first use, and every benchmark after that reuses
// it.
const LongList& long_list() {
  static const LongList list = build_list(IndexRecordOption::WithFreqs);
  return list;
}

const LongList& positional_list() {
  static const LongList list = build_list(IndexRecordOption::WithFreqsAndPositions);
  return list;
}

// The long list was written with frequencies only. `requested` chooses what the reader decodes,
// and it also receives the positions section.
morvane::postings::SegmentPostings open(IndexRecordOption requested) {
  const LongList& list = long_list();
  return morvane::postings::SegmentPostings::open(list.info, list.postings, list.positions,
                                                  IndexRecordOption::WithFreqs, requested)
      .value();
}

morvane::postings::SegmentPostings open_positional() {
  const LongList& list = positional_list();
  return morvane::postings::SegmentPostings::open(list.info, list.postings, list.positions,
                                                  IndexRecordOption::WithFreqsAndPositions,
                                                  IndexRecordOption::WithFreqsAndPositions)
      .value();
}

// Opening the postings is inside the timed loop, so each iteration also pays for the open. Summing
// term_freq() over all NUM_DOCS documents keeps the reads from being optimised away.
void BM_Advance(benchmark::State& state) {
  const auto requested = static_cast<IndexRecordOption>(state.range(0));
  for (auto _ : state) {
    auto postings = open(requested);
    uint64_t sum = 0;
    for (DocId doc = postings.doc(); doc != END_DOC; doc = postings.advance()) {
      sum += postings.term_freq();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_DOCS);
}
BENCHMARK(BM_Advance)->Arg(0)->Arg(1)->ArgName("with_freqs");

// Seeks to increasing targets spaced `gap` documents apart.
void BM_Seek(benchmark::State& state) {
  const LongList& list = long_list();
  const uint32_t gap = static_cast<uint32_t>(state.range(0));
  std::vector<DocId> targets;
  // Each target is one past a listed doc. Since gaps are at least 1, the seek moves to the next
  // listed doc. There are ceil(NUM_DOCS / gap) targets; for gap 1000 that is 1000 seeks per
  // iteration.
  for (size_t i = 0; i < list.docs.size(); i += gap) targets.push_back(list.docs[i] + 1);
  for (auto _ : state) {
    auto postings = open(IndexRecordOption::Basic);
    uint64_t sum = 0;
    // Summing the returned doc ids makes every seek's result observable.
    for (DocId target : targets) sum += postings.seek(target);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * targets.size());
}
BENCHMARK(BM_Seek)->Arg(10)->Arg(1000)->Arg(100000)->ArgName("gap");

// The positions of every `gap`-th document (advance() for gap 1, seek()
// otherwise), as a phrase query reads them. Documents per second.
void BM_Positions(benchmark::State& state) {
  const LongList& list = positional_list();
  const uint32_t gap = static_cast<uint32_t>(state.range(0));
  std::vector<uint32_t> positions;
  // Declared outside the loop so that the count from the last iteration is still available for
  // SetItemsProcessed.
  size_t num_docs = 0;
  for (auto _ : state) {
    auto postings = open_positional();
    uint64_t sum = 0;
    num_docs = 0;
    if (gap == 1) {
      for (DocId doc = postings.doc(); doc != END_DOC; doc = postings.advance()) {
        (void)postings.positions(positions);
        // Every doc has a term frequency of at least 1, so `positions` is never empty here and
        // back() is valid.
        sum += positions.back();
        ++num_docs;
      }
    } else {
      for (size_t i = 0; i < list.docs.size(); i += gap) {
        // The targets are listed doc ids, so each seek lands exactly on a document that has
        // positions.
        postings.seek(list.docs[i]);
        (void)postings.positions(positions);
        sum += positions.back();
        ++num_docs;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * num_docs));
}
BENCHMARK(BM_Positions)->Arg(1)->Arg(10)->Arg(1000)->ArgName("gap");

// Reads of four position deltas at offsets walking backwards through the
// term's full blocks, `gap` deltas apart. Reads per second.
void BM_PositionReaderBackward(benchmark::State& state) {
  const LongList& list = positional_list();
  const uint64_t gap = static_cast<uint64_t>(state.range(0));
  const OwnedBytes bytes = list.positions.slice(
      {list.info.positions_range.start, list.info.positions_range.end});
  auto reader = morvane::postings::PositionReader::open(bytes).value();
  // The bound counts a delta per byte of the term; without those bytes it
  // stays below the deltas of the full blocks.
  const uint64_t last = reader.max_num_positions() - bytes.len() - 4;
  // Receives the four consecutive deltas that each read() returns.
  uint32_t out[4];
  size_t num_reads = 0;
  for (auto _ : state) {
    num_reads = 0;
    uint64_t sum = 0;
    // Because the offset is unsigned, the loop stops once it drops below `gap` instead of wrapping
    // around. For example, last = 1050 and gap = 100 read offsets 1050, 950, …, 150: ten reads.
    for (uint64_t offset = last; offset >= gap; offset -= gap) {
      (void)reader.read(offset, out);
      sum += out[0];
      ++num_reads;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * num_reads));
}
BENCHMARK(BM_PositionReaderBackward)->Arg(100)->Arg(10000)->ArgName("gap");

// Rare terms: fewer than 128 documents each, so each list is one tail block
// of VInt doc deltas and frequencies, and its positions one VInt tail.
struct ShortLists {
  // One TermInfo per rare term, in the order the terms were written.
  std::vector<morvane::termdict::TermInfo> infos;
  OwnedBytes postings;
  OwnedBytes positions;
  // The total number of documents over all the terms, used as the item count of each iteration.
  uint64_t num_docs = 0;
};

const ShortLists& short_lists() {
  static const ShortLists lists = [] {
    // The seed and sizes are fixed, so every run writes the same terms.
    constexpr int NUM_TERMS = 4000;
    ShortLists out;
    std::mt19937 rng(9);
    morvane::SchemaBuilder builder;
    morvane::TextOptions text;
    text.set_indexing_options(morvane::TextFieldIndexing().set_index_option(
        IndexRecordOption::WithFreqsAndPositions));
    const morvane::Field field = builder.add_text_field("body", text).value();
    morvane::Schema schema = std::move(builder).build().value();
    morvane::RamDirectory directory;
    morvane::postings::InvertedIndexSerializer serializer(
        schema, directory.open_write("s.term").value(), directory.open_write("s.idx").value(),
        directory.open_write("s.pos").value());
    auto field_serializer = serializer.new_field(field, 0, std::nullopt).value();
    std::vector<std::string> keys;
    for (int t = 0; t < NUM_TERMS; ++t) {
      std::string key = std::to_string(100000 + t);  // same length: sorted as numbers
      // Each term gets 1 to 127 documents, which stays below the 128 that would start a full
      // block.
      const uint32_t num_docs = 1 + rng() % 127;
      (void)field_serializer.new_term(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
          true);
      // Gaps of one to three VInt bytes, as in a large segment.
      DocId doc = rng() % 1000;
      for (uint32_t i = 0; i < num_docs; ++i) {
        const uint32_t deltas[] = {1 + static_cast<uint32_t>(rng() % 300), 2, 90};
        // The term frequency is 1 to 3, and it takes that many deltas from the front of `deltas`.
        const uint32_t tf = 1 + doc % 3;
        field_serializer.write_doc(doc, tf, std::span<const uint32_t>(deltas, tf));
        // A gap of 1 to 20000 keeps the ids strictly increasing within a term.
        doc += 1 + rng() % 20000;
      }
      (void)field_serializer.close_term();
      out.num_docs += num_docs;
      keys.push_back(std::move(key));
    }
    (void)std::move(field_serializer).close();
    (void)std::move(serializer).close();
    auto postings_section = section(directory, "s.idx");
    out.postings = postings_section.slice({8, postings_section.len()});
    out.positions = section(directory, "s.pos");
    auto dictionary = morvane::termdict::TermDictionary::open(section(directory, "s.term")).value();
    // All terms are looked up only after the serializers are closed and the dictionary is reopened
    // from its written bytes.
    for (const std::string& key : keys) out.infos.push_back(**dictionary.get(key));
    return out;
  }();
  return lists;
}

// Opens every rare term and walks it, with frequencies (range(0) = 0) or
// also reading each document's positions (1). Documents per second.
void BM_ShortLists(benchmark::State& state) {
  const ShortLists& lists = short_lists();
  // range(0) is 0 for frequencies only, and any other value also reads positions.
  const bool with_positions = state.range(0) != 0;
  const IndexRecordOption requested =
      with_positions ? IndexRecordOption::WithFreqsAndPositions : IndexRecordOption::WithFreqs;
  std::vector<uint32_t> positions;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& info : lists.infos) {
      // Every term is opened inside the timed loop, so per-list setup is part of what a short list
      // costs.
      auto postings = morvane::postings::SegmentPostings::open(
                          info, lists.postings, lists.positions,
                          IndexRecordOption::WithFreqsAndPositions, requested)
                          .value();
      for (DocId doc = postings.doc(); doc != END_DOC; doc = postings.advance()) {
        sum += postings.term_freq();
        if (with_positions) {
          (void)postings.positions(positions);
          // Every doc here has a term frequency of at least 1, so back() always has an element.
          sum += positions.back();
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  // Counting documents rather than terms makes the rate comparable to BM_Positions.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lists.num_docs));
}
BENCHMARK(BM_ShortLists)->Arg(0)->Arg(1)->ArgName("positions");

}  // namespace
