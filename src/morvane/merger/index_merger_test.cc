// The index merger end to end: source segments written by the segment writer
// (some with delete files), merged, and the merged segment compared with an
// index built directly from the sources' live documents in stacking order.
//
// After a merge the statistics (document count, document frequencies, token
// totals) cover the live documents only, exactly like an index that never
// saw the deleted ones; so the directly built index must give the very same
// postings, field norms, stored bytes, fast-field values and BM25 scores.
#include "morvane/merger/index_merger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/common/bit_set.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/directory/test_util.h"
#include "morvane/index/index.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/publish.h"
#include "morvane/indexer/segment_serializer.h"
#include "morvane/query/term_query.h"
#include "morvane/reader/index_reader.h"
#include "morvane/reader/segment_reader.h"
#include "morvane/schema/json_object_options.h"
#include "morvane/schema/numeric_options.h"
#include "morvane/schema/text_options.h"

namespace morvane::merger {
namespace {

using collector::Count;
using collector::TopDocs;

// One generated document.
struct ModelDoc {
  std::string body;
  std::string title;
  std::string notes;
  uint64_t id = 0;
  double weight = 0.0;
  bool alive = true;
};

struct Fields {
  Field body, title, notes, id, weight;
};

// body: positions, stored; title: frequencies, stored; notes: frequencies,
// no field norms; id: u64 indexed, fast, stored; weight: f64 fast, stored.
Schema make_schema(Fields& fields, IndexRecordOption body_option) {
  SchemaBuilder builder;
  TextOptions body;
  body.set_indexing_options(TextFieldIndexing().set_index_option(body_option));
  body.set_stored();
  fields.body = builder.add_text_field("body", body).value();
  TextOptions title;
  title.set_indexing_options(TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqs));
  title.set_stored();
  fields.title = builder.add_text_field("title", title).value();
  TextOptions notes;
  notes.set_indexing_options(
      TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqs).set_fieldnorms(false));
  fields.notes = builder.add_text_field("notes", notes).value();
  fields.id =
      builder.add_u64_field("id", NumericOptions().set_indexed().set_fast().set_stored()).value();
  fields.weight = builder.add_f64_field("weight", NumericOptions().set_fast().set_stored()).value();
  return std::move(builder).build().value();
}

IndexSettings settings_with(uint32_t block_size, store::Compressor compressor) {
  IndexSettings settings;
  settings.docstore_blocksize = block_size;
  settings.docstore_compression = compressor;
  return settings;
}

Index make_index(const Schema& schema,
                 IndexSettings settings = settings_with(512, store::Compressor::Lz4)) {
  return IndexBuilder()
      .schema(schema)
      .settings(settings)
      .create(std::make_unique<RamDirectory>())
      .value();
}

CompactDoc to_compact(const Fields& fields, const ModelDoc& doc) {
  CompactDoc compact;
  compact.add_text(fields.body, doc.body);
  compact.add_text(fields.title, doc.title);
  compact.add_text(fields.notes, doc.notes);
  compact.add_u64(fields.id, doc.id);
  compact.add_f64(fields.weight, doc.weight);
  return compact;
}

// Writes `docs` as one segment and, when some are not alive, its delete file.
SegmentMeta write_source(const Index& index, const Fields& fields,
                         const std::vector<ModelDoc>& docs) {
  std::vector<indexer::AddOperation> operations;
  Opstamp opstamp = 1;
  for (const ModelDoc& doc : docs) {
    operations.push_back(indexer::AddOperation{opstamp++, to_compact(fields, doc)});
  }
  SegmentMeta meta = indexer::write_segment(index, operations).value();
  const uint32_t max_doc = static_cast<uint32_t>(docs.size());
  BitSet alive = BitSet::with_max_value_and_full(max_doc);
  uint32_t deleted = 0;
  for (uint32_t doc = 0; doc < max_doc; ++doc) {
    if (docs[doc].alive) continue;
    alive.remove(doc);
    ++deleted;
  }
  if (deleted == 0) return meta;
  Segment segment = index.segment(meta).with_delete_meta(deleted, opstamp);
  WritePtr write = segment.open_write(SegmentComponent::Delete).value();
  EXPECT_TRUE(alive.serialize(*write).has_value());
  EXPECT_TRUE(std::move(*write).terminate().has_value());
  return segment.meta();
}

// What the writer's merge task does: open, write into a new segment of
// `target`, give the meta its max_doc.
Result<SegmentMeta, MorvaneError> merge_into(const Index& target, const Schema& schema,
                                             std::vector<Segment> sources) {
  MORVANE_ASSIGN_OR_RETURN(IndexMerger merger, IndexMerger::open(schema, std::move(sources)));
  Segment segment = target.new_segment();
  MORVANE_ASSIGN_OR_RETURN(indexer::SegmentSerializer serializer,
                           indexer::SegmentSerializer::for_segment(segment));
  MORVANE_ASSIGN_OR_RETURN(const uint32_t max_doc, std::move(merger).write(std::move(serializer)));
  return segment.meta().with_max_doc(max_doc);
}

IndexReader manual_reader(const Index& index) {
  return IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into().value();
}

std::string word(int i) { return "w" + std::to_string(i); }

// Words drawn with falling weights, so some terms are frequent and some rare.
std::string random_text(std::mt19937& rng, uint32_t max_len) {
  static const std::vector<double> weights = {30, 20, 12, 9, 7, 5, 4, 3, 2, 2, 1, 1, 1, 1};
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  const uint32_t len = static_cast<uint32_t>(rng() % (max_len + 1));
  std::string text;
  for (uint32_t i = 0; i < len; ++i) {
    if (i > 0) text += ' ';
    text += word(pick(rng));
  }
  return text;
}

// (doc, term frequency, positions) of every posting of every term.
using PostingDump =
    std::map<std::vector<uint8_t>, std::vector<std::tuple<DocId, uint32_t, std::vector<uint32_t>>>>;

PostingDump dump_postings(const SegmentReader& reader, Field field) {
  PostingDump dump;
  auto inverted_index = reader.inverted_index(field).value();
  termdict::TermStreamer<> stream = inverted_index->terms().stream();
  while (stream.advance()) {
    auto& postings_of_term = dump[std::vector<uint8_t>(stream.key().begin(), stream.key().end())];
    postings::SegmentPostings postings =
        inverted_index
            ->read_postings_from_terminfo(stream.value(), IndexRecordOption::WithFreqsAndPositions)
            .value();
    EXPECT_EQ(postings.doc_freq(), stream.value().doc_freq);
    for (DocId doc = postings.doc(); doc != END_DOC; doc = postings.advance()) {
      std::vector<uint32_t> positions;
      EXPECT_TRUE(postings.positions(positions).has_value());
      postings_of_term.emplace_back(doc, postings.term_freq(), positions);
    }
    EXPECT_FALSE(postings.error().has_value());
  }
  EXPECT_FALSE(stream.error().has_value());
  return dump;
}

std::vector<uint8_t> fieldnorm_ids(const SegmentReader& reader, Field field) {
  fieldnorm::FieldNormReader norms = reader.get_fieldnorms_reader(field).value();
  std::vector<uint8_t> ids;
  for (DocId doc = 0; doc < reader.max_doc(); ++doc) ids.push_back(norms.fieldnorm_id(doc));
  return ids;
}

size_t count_store_blocks(const SegmentReader& reader) {
  store::StoreReader store = reader.get_store_reader(0).value();
  store::CheckpointCursor cursor = store.block_checkpoints();
  size_t blocks = 0;
  while (cursor.next().value()) ++blocks;
  return blocks;
}

class IndexMergerTest : public ::testing::Test {
 protected:
  IndexMergerTest()
      : schema_(make_schema(fields_, IndexRecordOption::WithFreqsAndPositions)),
        index_(make_index(schema_)) {}

  // Eight sources of mixed sizes; some lose documents to deletes, one loses
  // all of them, two keep all and are large enough to be stacked.
  void build_sources(uint32_t seed) {
    std::mt19937 rng(seed);
    const std::vector<uint32_t> sizes = {40, 3, 60, 25, 2, 80, 12, 50};
    const std::vector<int> delete_mode = {1, 0, 0, 1, 2, 1, 1, 0};  // 0 none, 1 some, 2 all
    uint64_t next_id = 1000;
    for (size_t s = 0; s < sizes.size(); ++s) {
      std::vector<ModelDoc> docs;
      for (uint32_t d = 0; d < sizes[s]; ++d) {
        ModelDoc doc;
        // Lengths stay below 40 tokens, where a field-norm id holds the
        // exact length, so estimated token totals are exact too.
        doc.body = random_text(rng, 30);
        doc.title = random_text(rng, 5);
        doc.notes = random_text(rng, 8);
        doc.id = next_id++;
        doc.weight = static_cast<double>(rng() % 10'000) / 7.0;
        if (delete_mode[s] == 2) doc.alive = false;
        if (delete_mode[s] == 1) doc.alive = rng() % 4 != 0;
        docs.push_back(std::move(doc));
      }
      if (delete_mode[s] == 1) docs[0].alive = false;  // at least one delete
      metas_.push_back(write_source(index_, fields_, docs));
      sources_.push_back(std::move(docs));
    }
  }

  std::vector<Segment> source_segments() const {
    std::vector<Segment> segments;
    for (const SegmentMeta& meta : metas_) segments.push_back(index_.segment(meta));
    return segments;
  }

  // The live documents in stacking order.
  std::vector<ModelDoc> stacked_live_docs() const {
    std::vector<ModelDoc> live;
    for (const auto& docs : sources_) {
      for (const ModelDoc& doc : docs) {
        if (doc.alive) live.push_back(doc);
      }
    }
    return live;
  }

  Fields fields_;
  Schema schema_;
  Index index_;
  std::vector<SegmentMeta> metas_;
  std::vector<std::vector<ModelDoc>> sources_;
};

// One fixed seed by default; VESK_MERGE_SEEDS=N runs N consecutive seeds
// (the long form, run by hand).
std::vector<uint32_t> merge_seeds() {
  const char* text = std::getenv("VESK_MERGE_SEEDS");
  const uint32_t count = text != nullptr && *text != '\0' ? std::max(1, std::atoi(text)) : 1;
  std::vector<uint32_t> seeds;
  for (uint32_t i = 0; i < count; ++i) seeds.push_back(20261216 + i);
  return seeds;
}

class IndexMergerSeededTest : public IndexMergerTest,
                              public ::testing::WithParamInterface<uint32_t> {};

TEST_P(IndexMergerSeededTest, MergedSegmentEqualsIndexBuiltFromLiveDocs) {
  const uint32_t seed = GetParam();
  std::cout << "seed " << seed << "\n";
  build_sources(seed);
  const std::vector<ModelDoc> live = stacked_live_docs();

  // The fixture exercises both store paths: stacked and rewritten sources.
  {
    bool stacked = false, rewritten_small = false;
    for (const SegmentMeta& meta : metas_) {
      auto reader = SegmentReader::open(index_.segment(meta)).value();
      const size_t blocks = count_store_blocks(*reader);
      if (!reader->has_deletes() && blocks >= 6) stacked = true;
      if (!reader->has_deletes() && blocks < 6) rewritten_small = true;
    }
    ASSERT_TRUE(stacked);
    ASSERT_TRUE(rewritten_small);
  }

  // What searching the sources finds, by document id, before the merge.
  ASSERT_TRUE(indexer::publish_segments(index_, metas_, 100).has_value());
  std::map<std::string, std::set<uint64_t>> source_hits;
  {
    Searcher searcher = manual_reader(index_).searcher();
    std::map<SegmentId, size_t> ord_of;
    for (size_t i = 0; i < metas_.size(); ++i) ord_of[metas_[i].id()] = i;
    for (int w = 0; w < 14; ++w) {
      query::TermQuery query(Term::from_field_text(fields_.body, word(w)),
                             IndexRecordOption::WithFreqs);
      const TopDocs::Fruit hits = searcher.search(query, TopDocs::with_limit(10'000)).value();
      for (const auto& [score, address] : hits) {
        const size_t source = ord_of.at(searcher.segment_reader(address.segment_ord).segment_id());
        source_hits[word(w)].insert(sources_[source][address.doc_id].id);
      }
    }
  }

  Result<IndexMerger, MorvaneError> merger = IndexMerger::open(schema_, source_segments());
  ASSERT_TRUE(merger.has_value()) << merger.error().to_string();
  EXPECT_EQ(merger->live_doc_count(), live.size());
  Segment segment = index_.new_segment();
  Result<uint32_t, MorvaneError> max_doc =
      std::move(*merger).write(indexer::SegmentSerializer::for_segment(segment).value());
  ASSERT_TRUE(max_doc.has_value()) << max_doc.error().to_string();
  ASSERT_EQ(*max_doc, live.size());
  const SegmentMeta merged_meta = segment.meta().with_max_doc(*max_doc);

  // Every file of the merged segment passes its footer check.
  for (SegmentComponent component :
       {SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields,
        SegmentComponent::FieldNorms, SegmentComponent::Terms, SegmentComponent::Store}) {
    const std::string path = merged_meta.relative_path(component);
    SCOPED_TRACE(path);
    Result<void, MorvaneError> checked = index_.directory().validate_checksum(path);
    EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
  }

  // The same live documents written directly, in stacking order.
  Index direct = make_index(schema_);
  const SegmentMeta direct_meta = write_source(direct, fields_, live);

  auto merged = SegmentReader::open(index_.segment(merged_meta)).value();
  auto expected = SegmentReader::open(direct.segment(direct_meta)).value();
  ASSERT_EQ(merged->max_doc(), expected->max_doc());
  EXPECT_FALSE(merged->has_deletes());

  for (Field field : {fields_.body, fields_.title, fields_.notes, fields_.id}) {
    SCOPED_TRACE(schema_.get_field_entry(field).name());
    EXPECT_EQ(dump_postings(*merged, field), dump_postings(*expected, field));
  }
  for (Field field : {fields_.body, fields_.title}) {
    SCOPED_TRACE(schema_.get_field_entry(field).name());
    EXPECT_EQ(fieldnorm_ids(*merged, field), fieldnorm_ids(*expected, field));
    // Exact lengths: the estimate over live documents is the true total.
    EXPECT_EQ(merged->inverted_index(field).value()->total_num_tokens(),
              expected->inverted_index(field).value()->total_num_tokens());
  }
  {
    // Without field norms a source with deletes contributes its recorded
    // total scaled by its live share, truncated.
    uint64_t estimate = 0;
    for (const SegmentMeta& meta : metas_) {
      auto source = SegmentReader::open(index_.segment(meta)).value();
      const uint64_t recorded = source->inverted_index(fields_.notes).value()->total_num_tokens();
      if (!source->has_deletes()) {
        estimate += recorded;
      } else {
        estimate += static_cast<uint64_t>(
            static_cast<double>(recorded) *
            (static_cast<double>(source->num_docs()) / static_cast<double>(source->max_doc())));
      }
    }
    EXPECT_EQ(merged->inverted_index(fields_.notes).value()->total_num_tokens(), estimate);
  }

  // Stored documents and fast-field values, document by document.
  store::StoreReader merged_store = merged->get_store_reader(4).value();
  store::StoreReader expected_store = expected->get_store_reader(4).value();
  auto ids = merged->fast_fields().u64("id").value();
  auto weights = merged->fast_fields().f64("weight").value();
  ASSERT_TRUE(ids.has_value());
  ASSERT_TRUE(weights.has_value());
  for (DocId doc = 0; doc < live.size(); ++doc) {
    SCOPED_TRACE("doc " + std::to_string(doc));
    OwnedBytes merged_bytes = merged_store.get_document_bytes(doc).value();
    OwnedBytes expected_bytes = expected_store.get_document_bytes(doc).value();
    ASSERT_TRUE(std::equal(merged_bytes.as_slice().begin(), merged_bytes.as_slice().end(),
                           expected_bytes.as_slice().begin(), expected_bytes.as_slice().end()));
    EXPECT_EQ(ids->first(doc), live[doc].id);
    EXPECT_EQ(weights->first(doc), live[doc].weight);
  }

  // Searching: the merged segment alone against the directly built index.
  ASSERT_TRUE(indexer::publish_segments(index_, {merged_meta}, 101).has_value());
  ASSERT_TRUE(indexer::publish_segments(direct, {direct_meta}, 1).has_value());
  Searcher merged_searcher = manual_reader(index_).searcher();
  Searcher direct_searcher = manual_reader(direct).searcher();
  ASSERT_EQ(merged_searcher.segment_readers().size(), 1u);
  size_t hits_compared = 0;
  for (int w = 0; w < 14; ++w) {
    for (Field field : {fields_.body, fields_.title}) {
      SCOPED_TRACE(word(w));
      query::TermQuery query(Term::from_field_text(field, word(w)), IndexRecordOption::WithFreqs);
      const TopDocs::Fruit got = merged_searcher.search(query, TopDocs::with_limit(10'000)).value();
      const TopDocs::Fruit want =
          direct_searcher.search(query, TopDocs::with_limit(10'000)).value();
      EXPECT_EQ(got, want);  // same documents, same order, bit-equal scores
      EXPECT_EQ(merged_searcher.search(query, Count()).value(), want.size());
      hits_compared += got.size();
      if (field != fields_.body) continue;
      std::set<uint64_t> got_ids;
      for (const auto& [score, address] : got) got_ids.insert(live[address.doc_id].id);
      EXPECT_EQ(got_ids, source_hits[word(w)]);
    }
  }
  EXPECT_GT(hits_compared, 100u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexMergerSeededTest, ::testing::ValuesIn(merge_seeds()));

TEST_F(IndexMergerTest, AllDeletedSourcesHaveNoLiveDocs) {
  std::vector<ModelDoc> docs(5);
  for (size_t i = 0; i < docs.size(); ++i) {
    docs[i].body = "w1 w2";
    docs[i].id = i;
    docs[i].alive = false;
  }
  metas_.push_back(write_source(index_, fields_, docs));
  metas_.push_back(write_source(index_, fields_, {docs[0], docs[1]}));
  Result<IndexMerger, MorvaneError> merger = IndexMerger::open(schema_, source_segments());
  ASSERT_TRUE(merger.has_value()) << merger.error().to_string();
  // The caller skips such a merge; writing anyway gives a valid empty segment.
  EXPECT_EQ(merger->live_doc_count(), 0u);
  Segment segment = index_.new_segment();
  Result<uint32_t, MorvaneError> max_doc =
      std::move(*merger).write(indexer::SegmentSerializer::for_segment(segment).value());
  ASSERT_TRUE(max_doc.has_value()) << max_doc.error().to_string();
  EXPECT_EQ(*max_doc, 0u);
  auto reader = SegmentReader::open(index_.segment(segment.meta().with_max_doc(0))).value();
  EXPECT_EQ(reader->num_docs(), 0u);
  EXPECT_EQ(reader->inverted_index(fields_.body).value()->terms().num_terms(), 0u);
}

// Without deletes a merge must write the very bytes a direct build of the
// same documents writes: rare terms (one source or several) go through the
// copy of small terms, others are decoded and re-encoded, and the choice must
// not show in the files. The fixture has terms of each kind: unique words,
// words in a few documents of several sources, words past 128 documents
// (skip data, block maxima), and words repeated past 128 positions in few
// documents.
TEST_F(IndexMergerTest, MergeWithoutDeletesWritesTheFilesOfADirectBuild) {
  std::mt19937 rng(77);
  std::vector<ModelDoc> all;
  uint64_t next_id = 0;
  const std::vector<uint32_t> sizes = {90, 1, 130, 40, 7};
  for (uint32_t size : sizes) {
    std::vector<ModelDoc> docs;
    for (uint32_t d = 0; d < size; ++d) {
      ModelDoc doc;
      doc.body = random_text(rng, 12) + " u" + std::to_string(next_id) + " f" +
                 std::to_string(rng() % 40);
      if (rng() % 25 == 0) {
        for (int i = 0; i < 70; ++i) doc.body += " rep";
      }
      doc.title = random_text(rng, 4) + " t" + std::to_string(rng() % 200);
      doc.notes = "n" + std::to_string(rng() % 90);
      doc.id = next_id++;
      doc.weight = static_cast<double>(doc.id);
      docs.push_back(doc);
      all.push_back(doc);
    }
    metas_.push_back(write_source(index_, fields_, docs));
  }

  Result<SegmentMeta, MorvaneError> merged = merge_into(index_, schema_, source_segments());
  ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
  Index direct = make_index(schema_);
  const SegmentMeta direct_meta = write_source(direct, fields_, all);

  for (SegmentComponent component : {SegmentComponent::Postings, SegmentComponent::Positions,
                                     SegmentComponent::Terms, SegmentComponent::FieldNorms}) {
    SCOPED_TRACE(static_cast<int>(component));
    OwnedBytes got = index_.directory()
                         .open_read(merged->relative_path(component))
                         .value()
                         .read_bytes()
                         .value();
    OwnedBytes want = direct.directory()
                          .open_read(direct_meta.relative_path(component))
                          .value()
                          .read_bytes()
                          .value();
    const std::span<const uint8_t> got_bytes = got.as_slice();
    const std::span<const uint8_t> want_bytes = want.as_slice();
    EXPECT_EQ(std::vector<uint8_t>(got_bytes.begin(), got_bytes.end()),
              std::vector<uint8_t>(want_bytes.begin(), want_bytes.end()));
  }
  auto reader = SegmentReader::open(index_.segment(*merged)).value();
  auto body = reader->inverted_index(fields_.body).value();
  // The fixture reaches both paths: a term past 128 positions and one of a
  // single document.
  auto rep = body->get_term_info(Term::from_field_text(fields_.body, "rep")).value();
  ASSERT_TRUE(rep.has_value());
  EXPECT_LT(rep->doc_freq, 128u);
  EXPECT_GE(rep->doc_freq * 70, 128u);
  EXPECT_EQ(body->doc_freq(Term::from_field_text(fields_.body, "u5")).value(), 1u);
}

TEST_F(IndexMergerTest, RefusesMoreThanTwoToThe31Docs) {
  ModelDoc doc;
  doc.body = "w1";
  const SegmentMeta small = write_source(index_, fields_, {doc});
  // Metas claiming huge document counts over a one-document segment: the
  // limit is checked on the counts before anything is read or written.
  struct Row {
    std::string name;
    std::vector<uint32_t> max_docs;
    std::optional<std::string> error;
  };
  const std::vector<Row> rows = {
      {"one below the limit", {1u << 30, (1u << 30) - 1}, std::nullopt},
      {"at the limit",
       {1u << 30, 1u << 30},
       "The segment resulting from this merge would have 2147483648 docs,which exceeds the limit "
       "2147483648."},
      {"above the limit",
       {1u << 31, 1u << 30},
       "The segment resulting from this merge would have 3221225472 docs,which exceeds the limit "
       "2147483648."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Segment> sources;
    for (uint32_t max_doc : row.max_docs)
      sources.push_back(index_.segment(small.with_max_doc(max_doc)));
    Result<IndexMerger, MorvaneError> merger = IndexMerger::open(schema_, sources);
    if (!row.error) {
      ASSERT_TRUE(merger.has_value()) << merger.error().to_string();
      EXPECT_EQ(merger->live_doc_count(), (uint64_t{1} << 31) - 1);
      continue;
    }
    ASSERT_FALSE(merger.has_value());
    const auto* invalid = merger.error().get_if<MorvaneError::InvalidArgument>();
    ASSERT_NE(invalid, nullptr) << merger.error().to_string();
    EXPECT_EQ(invalid->text, *row.error);
  }
}

TEST(IndexMergerFreqsTest, InconsistentTermFreqsAreDataCorruption) {
  Fields with_freqs_fields, basic_fields;
  const Schema with_freqs =
      make_schema(with_freqs_fields, IndexRecordOption::WithFreqsAndPositions);
  const Schema basic = make_schema(basic_fields, IndexRecordOption::Basic);
  Index with_freqs_index = make_index(with_freqs);
  Index basic_index = make_index(basic);
  ModelDoc doc;
  doc.body = "w1 w1 w2";
  const Segment a =
      with_freqs_index.segment(write_source(with_freqs_index, with_freqs_fields, {doc}));
  const Segment b = basic_index.segment(write_source(basic_index, basic_fields, {doc, doc}));
  struct Row {
    std::string name;
    std::vector<Segment> sources;
  };
  for (const Row& row : std::vector<Row>{{"frequencies first", {a, b}}, {"basic first", {b, a}}}) {
    SCOPED_TRACE(row.name);
    Result<SegmentMeta, MorvaneError> merged =
        merge_into(with_freqs_index, with_freqs, row.sources);
    ASSERT_FALSE(merged.has_value());
    const auto* corruption = merged.error().get_if<MorvaneError::DataCorruption>();
    ASSERT_NE(corruption, nullptr) << merged.error().to_string();
    EXPECT_EQ(corruption->error.comment, "Term freqs are inconsistent across segments");
  }
  // The same sources merge when they agree.
  ASSERT_TRUE(merge_into(with_freqs_index, with_freqs, {a, a}).has_value());
}

// A JSON field records frequencies and positions for its text leaves only;
// its number and boolean leaves hold document ids alone. Sources with both
// kinds of leaf merge into a segment that finds the same documents.
TEST(IndexMergerJsonTest, TextAndOtherLeavesOfJsonFieldsMerge) {
  SchemaBuilder builder;
  JsonObjectOptions options;
  options.set_indexing_options(
      TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
  const Field attrs = builder.add_json_field("attrs", options).value();
  const Schema schema = std::move(builder).build().value();
  const Index index = make_index(schema);

  using Object = OwnedValue::Object;
  std::vector<Segment> sources;
  for (uint64_t first : {0, 3}) {
    std::vector<indexer::AddOperation> operations;
    for (uint64_t n = first; n < first + 3; ++n) {
      CompactDoc doc;
      doc.add_field_value(attrs, OwnedValue::from_object(Object{
                                     {"t", OwnedValue::from_str("hello hello world")},
                                     {"n", OwnedValue::from_u64(n)},
                                     {"b", OwnedValue::from_bool(n % 2 == 0)}}));
      operations.push_back(indexer::AddOperation{n, std::move(doc)});
    }
    sources.push_back(index.segment(indexer::write_segment(index, operations).value()));
  }
  Result<SegmentMeta, MorvaneError> merged = merge_into(index, schema, sources);
  ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
  ASSERT_TRUE(indexer::publish_segments(index, {*merged}, 10).has_value());
  const Searcher searcher = manual_reader(index).searcher();

  auto leaf = [&](const char* path) { return Term::from_field_json_path(attrs, path, false); };
  Term hello = leaf("t");
  hello.append_type_and_str("hello");
  Term four = leaf("n");
  four.append_type_and_fast_value<int64_t>(4);
  Term even = leaf("b");
  even.append_type_and_fast_value(true);
  struct Row {
    const char* name;
    Term term;
    size_t count;
  };
  for (const Row& row : {Row{"text leaf", hello, 6}, Row{"number leaf", four, 1},
                         Row{"boolean leaf", even, 3}}) {
    SCOPED_TRACE(row.name);
    const query::TermQuery query(row.term, IndexRecordOption::Basic);
    EXPECT_EQ(searcher.search(query, collector::Count()).value(), row.count);
  }
  // The text leaf keeps its frequencies and positions.
  const auto reader = SegmentReader::open(index.segment(*merged)).value();
  postings::SegmentPostings postings =
      reader->inverted_index(attrs)
          .value()
          ->read_postings(hello, IndexRecordOption::WithFreqsAndPositions)
          .value()
          .value();
  std::vector<uint32_t> positions;
  ASSERT_TRUE(postings.positions(positions).has_value());
  EXPECT_EQ(postings.term_freq(), 2u);
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1}));
}

// Every file a merge copies is checked against its footer: a flipped byte in
// any component of any source is refused, naming the file, before a single
// file of the new segment is created.
TEST(IndexMergerDamageTest, FlippedByteInAnySourceFileIsRefusedBeforeWriting) {
  testing::TempDir dir;
  Fields fields;
  const Schema schema = make_schema(fields, IndexRecordOption::WithFreqsAndPositions);
  Index index = IndexBuilder().schema(schema).create_in_dir(dir.path()).value();
  std::vector<ModelDoc> docs(6);
  for (size_t i = 0; i < docs.size(); ++i) {
    docs[i].body = "w1 w" + std::to_string(i);
    docs[i].title = "t";
    docs[i].id = i;
  }
  docs[2].alive = false;
  const SegmentMeta first = write_source(index, fields, {docs[0], docs[1]});
  const SegmentMeta second = write_source(index, fields, docs);
  ASSERT_TRUE(second.has_deletes());
  const std::vector<Segment> sources = {index.segment(first), index.segment(second)};

  auto list_files = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  auto flip_first_byte = [&](const std::string& name) {
    std::fstream file(dir.path() / name, std::ios::in | std::ios::out | std::ios::binary);
    char byte = 0;
    file.read(&byte, 1);
    byte = static_cast<char>(byte ^ 0x20);
    file.seekp(0);
    file.write(&byte, 1);
  };

  const std::set<std::string> files_before = list_files();
  for (SegmentComponent component :
       {SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields,
        SegmentComponent::FieldNorms, SegmentComponent::Terms, SegmentComponent::Store,
        SegmentComponent::Delete}) {
    const std::string name = second.relative_path(component);
    SCOPED_TRACE(name);
    flip_first_byte(name);
    Result<SegmentMeta, MorvaneError> merged = merge_into(index, schema, sources);
    flip_first_byte(name);
    ASSERT_FALSE(merged.has_value());
    EXPECT_TRUE(merged.error().is<MorvaneError::DataCorruption>()) << merged.error().to_string();
    EXPECT_NE(merged.error().to_string().find(name), std::string::npos)
        << merged.error().to_string();
    EXPECT_EQ(list_files(), files_before);
  }
  // Restored, the same sources merge.
  Result<SegmentMeta, MorvaneError> merged = merge_into(index, schema, sources);
  ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
  EXPECT_EQ(merged->max_doc(), 7u);
}

// Whether a source's store is stacked (its compressed blocks copied) or
// rewritten document by document. The target index uses large blocks, so a
// rewritten store shrinks to one block while a stacked one keeps the
// source's block count.
TEST(IndexMergerStoreTest, StacksOnlyLargeUndeletedStoresOfTheSameCompressor) {
  struct Row {
    std::string name;
    uint32_t num_docs;
    store::Compressor source_compressor;
    bool with_delete;
    bool stacked;
  };
  const std::vector<Row> rows = {
      {"ten blocks", 10, store::Compressor::Lz4, false, true},
      {"six blocks", 6, store::Compressor::Lz4, false, true},
      {"five blocks", 5, store::Compressor::Lz4, false, false},
      {"one deleted document", 10, store::Compressor::Lz4, true, false},
      {"another compressor", 10, store::Compressor::None, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fields fields;
    const Schema schema = make_schema(fields, IndexRecordOption::WithFreqsAndPositions);
    // One document of about 300 stored bytes per 256-byte block.
    Index source_index = make_index(schema, settings_with(256, row.source_compressor));
    Index target_index = make_index(schema, settings_with(1 << 16, store::Compressor::Lz4));
    std::vector<ModelDoc> docs(row.num_docs);
    for (size_t i = 0; i < docs.size(); ++i) {
      docs[i].body = "document " + std::to_string(i) + " " + std::string(300, 'a' + i % 26);
      docs[i].id = i;
    }
    if (row.with_delete) docs[3].alive = false;
    const SegmentMeta source = write_source(source_index, fields, docs);
    auto source_reader = SegmentReader::open(source_index.segment(source)).value();
    ASSERT_EQ(count_store_blocks(*source_reader), row.num_docs);

    Result<SegmentMeta, MorvaneError> merged =
        merge_into(target_index, schema, {source_index.segment(source)});
    ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
    auto merged_reader = SegmentReader::open(target_index.segment(*merged)).value();
    EXPECT_EQ(count_store_blocks(*merged_reader), row.stacked ? row.num_docs : 1u);
    store::StoreReader merged_store = merged_reader->get_store_reader(0).value();
    store::StoreReader source_store = source_reader->get_store_reader(0).value();
    DocId new_doc = 0;
    for (DocId doc = 0; doc < row.num_docs; ++doc) {
      if (!docs[doc].alive) continue;
      OwnedBytes got = merged_store.get_document_bytes(new_doc++).value();
      OwnedBytes want = source_store.get_document_bytes(doc).value();
      EXPECT_TRUE(std::equal(got.as_slice().begin(), got.as_slice().end(), want.as_slice().begin(),
                             want.as_slice().end()));
    }
    EXPECT_EQ(new_doc, merged_reader->max_doc());
  }
}

}  // namespace
}  // namespace morvane::merger
