// Searches over segments written by the real SegmentWriter (write_segment),
// published, and opened through open_reader / IndexReaderBuilder: every
// field type indexed and read back through the segment readers, term counts,
// BM25 scores against values worked out by hand, tie order, limit and
// offset, reload visibility, footer checksums of every written file, and a
// damage loop over the files of a small written segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "morvane/collector/count.h"
#include "morvane/collector/search.h"
#include "morvane/collector/top_docs.h"
#include "morvane/common/bit_set.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/fieldnorm/fieldnorm_table.h"
#include "morvane/index/index.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/publish.h"
#include "morvane/query/term_query.h"
#include "morvane/reader/index_reader.h"
#include "morvane/reader/test_delete_file.h"
#include "morvane/schema/schema.h"
#include "morvane/test_util/damage_loop.h"

namespace morvane {
namespace {

using collector::Count;
using collector::TopDocs;
using query::TermQuery;

// Every text field built here is stored. The record option decides whether postings keep
// frequencies and positions. The options are returned by value, so a caller can chain more
// setters, as the tag field does with set_fast("raw").
TextOptions text_field(IndexRecordOption record, const char* tokenizer = "default") {
  TextOptions options;
  options.set_indexing_options(
      TextFieldIndexing().set_index_option(record).set_tokenizer(tokenizer));
  options.set_stored();
  return options;
}

// Puts one space between tokens and none at either end, so {"a", "b"} gives "a b" and an empty
// list gives an empty string; documents with zero body or title tokens are written that way.
std::string join(const std::vector<std::string>& tokens) {
  std::string text;
  for (const std::string& token : tokens) {
    if (!text.empty()) text += ' ';
    text += token;
  }
  return text;
}

// Builds n copies of one token, used to fix a term's frequency and a field's length exactly; for
// example, repeat("f", 44) pads a document to 45 tokens.
std::vector<std::string> repeat(const std::string& token, size_t n) {
  return std::vector<std::string>(n, token);
}

// Takes the first list by value and appends the second to that copy, so neither list the caller
// passed is changed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An index in a RamDirectory with one field of every type, every field
// stored; segments are written by the SegmentWriter and published by hand.
class WriterIndex {
 public:
  // Registers all twelve fields on one builder and keeps each returned handle in a member. The
  // Index is created only at the end, once the schema is built from every field, which is why it
  // is held in an optional.
  WriterIndex() {
    SchemaBuilder builder;
    body = builder.add_text_field("body", text_field(IndexRecordOption::WithFreqsAndPositions))
               .value();
    title = builder.add_text_field("title", text_field(IndexRecordOption::WithFreqs)).value();
    tag = builder.add_text_field("tag", text_field(IndexRecordOption::Basic, "raw").set_fast("raw"))
              .value();
    // One option set is shared by the u64, i64, f64 and bool fields: each is indexed for term
    // queries, fast for per-document columns and stored for whole-document reads.
    const NumericOptions numeric = NumericOptions().set_indexed().set_fast().set_stored();
    id = builder.add_u64_field("id", numeric).value();
    delta = builder.add_i64_field("delta", numeric).value();
    ratio = builder.add_f64_field("ratio", numeric).value();
    flag = builder.add_bool_field("flag", numeric).value();
    when =
        builder.add_date_field("when", DateOptions().set_indexed().set_fast().set_stored()).value();
    ip = builder.add_ip_addr_field("ip", IpAddrOptions().set_indexed().set_fast().set_stored())
             .value();
    blob = builder.add_bytes_field("blob", BytesOptions().set_indexed().set_fast().set_stored())
               .value();
    category = builder.add_facet_field("category", FacetOptions().set_stored()).value();
    JsonObjectOptions json;
    json.set_indexing_options(
        TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
    json.set_stored();
    attrs = builder.add_json_field("attrs", json).value();
    index.emplace(IndexBuilder()
                      .schema(std::move(builder).build().value())
                      .create(std::make_unique<RamDirectory>())
                      .value());
  }

  // Writes one segment through the SegmentWriter.
  SegmentMeta write(const std::vector<CompactDoc>& docs) {
    // Each document takes the next opstamp from the shared counter, so documents of one call get
    // consecutive, increasing stamps and later calls get higher ones.
    std::vector<indexer::AddOperation> operations;
    for (const CompactDoc& doc : docs) operations.push_back(indexer::AddOperation{opstamp++, doc});
    auto meta = indexer::write_segment(*index, operations);
    EXPECT_TRUE(meta.has_value()) << meta.error().to_string();
    return std::move(meta).value();
  }

  // Writes the ".del" file that leaves `deleted` dead.
  SegmentMeta delete_docs(const SegmentMeta& meta, const std::set<DocId>& deleted) {
    // Returns a new SegmentMeta that carries the delete file; callers replace the meta they passed
    // with it and publish that one, as SetUp does for metas[1].
    return testing::write_delete_file(*index, meta, deleted, opstamp++);
  }

  void publish(std::vector<SegmentMeta> segments) {
    // Publishing takes its own opstamp, later than every write and delete so far. The reload test
    // passes the first segment again together with the new one.
    ASSERT_TRUE(indexer::publish_segments(*index, std::move(segments), opstamp++).has_value());
  }

  IndexReader manual_reader() const {
    // Under the manual policy a reader sees a later publish only after reload(), which the reload
    // test relies on.
    return IndexReaderBuilder(*index).reload_policy(ReloadPolicy::Manual).try_into().value();
  }

  CompactDoc body_doc(const std::vector<std::string>& tokens) const {
    CompactDoc doc;
    doc.add_text(body, join(tokens));
    return doc;
  }

  Term body_term(const std::string& text) const { return Term::from_field_text(body, text); }

  // Field handles from the constructor: three text fields (body, title and the raw tag), then one
  // field for each other value type.
  Field body, title, tag, id, delta, ratio, flag, when, ip, blob, category, attrs;
  std::optional<Index> index;
  // Starts at 1 and is shared by write, delete_docs and publish, so each step of a test gets a
  // later stamp than the one before.
  Opstamp opstamp = 1;
};

// ---------------------------------------------------------------------------
// Every field type, written and read back.

// What one document holds, as the test generated it.
struct ModelDoc {
  // Token lists as generated; an empty list is written as an empty string by join.
  std::vector<std::string> body;
  std::vector<std::string> title;
  std::string tag;
  uint64_t id = 0;
  int64_t delta = 0;
  double ratio = 0;
  bool flag = false;
  int64_t when_secs = 0;
  Ipv6Addr ip;
  std::vector<uint8_t> blob;
  std::string color;  // category "/color/<color>" and attrs {"color": <color>}
  // Cleared only for the documents SetUp deletes from the second segment. alive_count skips them,
  // while the postings, norms and stored-document checks still visit them.
  bool alive = true;
};

// One expected or decoded posting. The defaulted equality compares doc, frequency and positions,
// so a list built without positions matches only a read that collected none.
struct Posting {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> positions;
  friend bool operator==(const Posting&, const Posting&) = default;
};

// term -> postings of one segment, built from the model.
std::map<std::string, std::vector<Posting>> model_postings(
    const std::vector<ModelDoc>& docs, std::vector<std::string> ModelDoc::*field,
    bool with_positions) {
  // Maps term to doc to positions in nested ordered maps, so terms come out sorted and each term's
  // documents ascend. Example: tokens {"a", "b", "a"} in doc 0 give "a" -> {doc 0, tf 2, positions
  // {0, 2}}. Dead documents are included, because the raw postings compared against this still
  // list them.
  std::map<std::string, std::map<DocId, std::vector<uint32_t>>> by_term;
  for (DocId doc = 0; doc < docs.size(); ++doc) {
    const auto& tokens = docs[doc].*field;
    for (uint32_t position = 0; position < tokens.size(); ++position) {
      by_term[tokens[position]][doc].push_back(position);
    }
  }
  std::map<std::string, std::vector<Posting>> out;
  for (const auto& [term, by_doc] : by_term) {
    for (const auto& [doc, positions] : by_doc) {
      out[term].push_back(Posting{doc, static_cast<uint32_t>(positions.size()),
                                  with_positions ? positions : std::vector<uint32_t>{}});
    }
  }
  return out;
}

class WriterRoundTripTest : public ::testing::Test {
 protected:
  // Printed in SetUp so a failing run names the seed that built its data.
  static constexpr uint32_t SEED = 4242;

  void SetUp() override {
    std::printf("seed %u\n", SEED);
    std::mt19937 rng(SEED);
    static const std::vector<std::string> VOCABULARY = {"alpha", "beta", "gamma", "delta",
                                                        "eps",   "zeta", "eta",   "theta"};
    static const std::vector<std::string> COLORS = {"red", "green", "blue"};
    // Zipf-like, so the frequent words span several 128-document blocks.
    std::discrete_distribution<size_t> pick({40, 20, 12, 8, 6, 4, 2, 1});
    // Ids run on across both segments: 1000 to 1399 in the first and 1400 to 1649 in the second,
    // so id 1400 is document 0 of segment 1.
    uint64_t next_id = 1000;
    // Two segments of 400 and 250 documents, 650 in all, the total that TermCountsOfEveryFieldType
    // expects from total_num_docs.
    for (uint32_t max_doc : {400u, 250u}) {
      std::vector<ModelDoc> docs;
      std::vector<CompactDoc> compact;
      for (uint32_t d = 0; d < max_doc; ++d) {
        ModelDoc m;
        // Body gets 0 to 29 tokens and title 0 to 3, so some documents have empty fields with a
        // length of zero.
        for (size_t n = rng() % 30; n > 0; --n) m.body.push_back(VOCABULARY[pick(rng)]);
        for (size_t n = rng() % 4; n > 0; --n) m.title.push_back(VOCABULARY[pick(rng)]);
        m.tag = "Tag " + std::to_string(rng() % 5);  // raw: kept whole, case and all
        m.id = next_id++;
        m.delta = static_cast<int64_t>(rng() % 21) - 10;
        // Values are quarters from -1.0 to 0.75, exact in binary, so exact equality holds on the
        // fast values and on the -0.25 term.
        m.ratio = static_cast<double>(rng() % 8) / 4.0 - 1.0;
        m.flag = rng() % 3 == 0;
        // One of four days. 1'700'086'400, used by the date term row, is the second of them.
        m.when_secs = 1'700'000'000 + static_cast<int64_t>(rng() % 4) * 86'400;
        m.ip = Ipv6Addr::from_ipv4(10, 0, 0, static_cast<uint8_t>(rng() % 4));
        // A two-byte value whose first byte is 0, 1 or 2 and whose second is always 0xFF, which is
        // what the bytes term {1, 0xFF} matches.
        m.blob = {static_cast<uint8_t>(rng() % 3), 0xFF};
        m.color = COLORS[rng() % COLORS.size()];
        CompactDoc doc;
        doc.add_text(t.body, join(m.body));
        doc.add_text(t.title, join(m.title));
        doc.add_text(t.tag, m.tag);
        doc.add_u64(t.id, m.id);
        doc.add_i64(t.delta, m.delta);
        doc.add_f64(t.ratio, m.ratio);
        doc.add_bool(t.flag, m.flag);
        doc.add_date(t.when, DateTime::from_timestamp_secs(m.when_secs));
        doc.add_ip_addr(t.ip, m.ip);
        doc.add_bytes(t.blob, m.blob);
        doc.add_facet(t.category, Facet::from_text("/color/" + m.color).value());
        doc.add_field_value(
            t.attrs,
            OwnedValue::from_object(OwnedValue::Object{{"color", OwnedValue::from_str(m.color)}}));
        docs.push_back(std::move(m));
        compact.push_back(std::move(doc));
      }
      // metas, model and written are filled in step. The tests read segment ordinal s against
      // model[s] and written[s], which holds because the segments are published in this order.
      metas.push_back(t.write(compact));
      model.push_back(std::move(docs));
      written.push_back(std::move(compact));
    }
    // Deletions in the second segment.
    std::set<DocId> deleted;
    // Every seventh document of segment 1 dies: docs 0, 7, ..., 245. That is 36 of 250, leaving
    // 214 alive there and 614 in all.
    for (DocId d = 0; d < model[1].size(); d += 7) {
      deleted.insert(d);
      model[1][d].alive = false;
    }
    // The meta with the delete file replaces the plain one before publishing.
    metas[1] = t.delete_docs(metas[1], deleted);
    t.publish(metas);
    reader.emplace(open_reader(*t.index).value());
  }

  // Alive documents matching `pred`, over every segment.
  template <class Pred>
  size_t alive_count(Pred pred) const {
    // Counts only documents still alive, matching what Count, query.count and TopDocs report after
    // skipping deletions.
    size_t n = 0;
    for (const auto& segment : model) {
      for (const ModelDoc& doc : segment) n += doc.alive && pred(doc) ? 1 : 0;
    }
    return n;
  }

  // Fixture state: the index helper, then per-segment metas, model documents and the exact
  // CompactDocs written, all indexed by segment. The reader is opened last in SetUp.
  WriterIndex t;
  std::vector<SegmentMeta> metas;
  std::vector<std::vector<ModelDoc>> model;
  std::vector<std::vector<CompactDoc>> written;
  std::optional<IndexReader> reader;
};

// Checks the footer of each component file that exists. The set of present files must then be
// exactly the six the schema produces, plus a delete file only in segment 1, the one SetUp deleted
// from.
TEST_F(WriterRoundTripTest, EveryWrittenFilePassesItsChecksum) {
  const ManagedDirectory& directory = t.index->directory();
  for (size_t s = 0; s < metas.size(); ++s) {
    std::set<SegmentComponent> present;
    for (SegmentComponent component : ALL_SEGMENT_COMPONENTS) {
      const std::string path = metas[s].relative_path(component);
      if (!directory.exists(path).value()) continue;
      present.insert(component);
      SCOPED_TRACE(path);
      auto valid = directory.validate_checksum(path);
      EXPECT_TRUE(valid.has_value()) << valid.error().to_string();
    }
    std::set<SegmentComponent> expected = {
        SegmentComponent::Postings,   SegmentComponent::Positions, SegmentComponent::FastFields,
        SegmentComponent::FieldNorms, SegmentComponent::Terms,     SegmentComponent::Store};
    if (s == 1) expected.insert(SegmentComponent::Delete);
    EXPECT_EQ(present, expected) << "segment " << s;
  }
}

// Decodes the body and title postings of both segments and compares them with model_postings, dead
// documents of segment 1 included, then checks every document's stored norm.
TEST_F(WriterRoundTripTest, TextPostingsPositionsAndNormsDecodeBack) {
  Searcher searcher = reader->searcher();
  ASSERT_EQ(searcher.segment_readers().size(), 2u);
  struct Case {
    const char* name;
    Field field;
    std::vector<std::string> ModelDoc::*tokens;
    IndexRecordOption option;
  };
  const std::vector<Case> cases = {
      {"body", t.body, &ModelDoc::body, IndexRecordOption::WithFreqsAndPositions},
      {"title", t.title, &ModelDoc::title, IndexRecordOption::WithFreqs},
  };
  // One buffer is reused for every posting; its contents are copied into the posting before the
  // next read.
  std::vector<uint32_t> positions;
  for (size_t s = 0; s < model.size(); ++s) {
    const SegmentReader& segment = searcher.segment_reader(static_cast<SegmentOrdinal>(s));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", segment " + std::to_string(s));
      const bool with_positions = c.option == IndexRecordOption::WithFreqsAndPositions;
      const auto expected = model_postings(model[s], c.tokens, with_positions);
      auto inverted = segment.inverted_index(c.field).value();
      // The term count is the number of distinct tokens over all documents of the segment, dead
      // ones included, as model_postings collects them.
      EXPECT_EQ(inverted->terms().num_terms(), expected.size());
      uint64_t total_tokens = 0;
      // The token total covers every document, empty and dead ones included.
      for (const ModelDoc& doc : model[s]) total_tokens += (doc.*c.tokens).size();
      EXPECT_EQ(inverted->total_num_tokens(), total_tokens);
      for (const auto& [term, list] : expected) {
        SCOPED_TRACE(term);
        auto cursor =
            inverted->read_postings(Term::from_field_text(c.field, term), c.option).value();
        ASSERT_TRUE(cursor.has_value());
        std::vector<Posting> got;
        // The error check after the loop tells a cursor that stopped on a decode error apart from
        // one that reached END_DOC normally.
        for (DocId doc = cursor->doc(); doc != END_DOC; doc = cursor->advance()) {
          Posting posting{doc, cursor->term_freq(), {}};
          if (with_positions) {
            ASSERT_TRUE(cursor->positions(positions).has_value());
            posting.positions = positions;
          }
          got.push_back(std::move(posting));
        }
        EXPECT_FALSE(cursor->error().has_value());
        EXPECT_EQ(got, list);
      }
      // Norms hold one id per document, dead ones included. Each id is the quantised encoding of
      // the raw token count, not the count itself.
      fieldnorm::FieldNormReader norms = segment.get_fieldnorms_reader(c.field).value();
      ASSERT_EQ(norms.num_docs(), model[s].size());
      for (DocId doc = 0; doc < model[s].size(); ++doc) {
        const auto length = static_cast<uint32_t>((model[s][doc].*c.tokens).size());
        ASSERT_EQ(norms.fieldnorm_id(doc), fieldnorm::encode_fieldnorm(length)) << doc;
      }
    }
  }
}

// Compares every stored document, dead ones included, with the CompactDoc written for it, then
// reads each fast column back per document against the model.
TEST_F(WriterRoundTripTest, StoredDocumentsAndFastFieldsDecodeBack) {
  Searcher searcher = reader->searcher();
  for (size_t s = 0; s < model.size(); ++s) {
    SCOPED_TRACE("segment " + std::to_string(s));
    const auto ord = static_cast<SegmentOrdinal>(s);
    for (DocId doc = 0; doc < model[s].size(); ++doc) {
      CompactDoc stored = searcher.doc(DocAddress{ord, doc}).value();
      ASSERT_EQ(stored.to_owned_field_values(), written[s][doc].to_owned_field_values()) << doc;
    }
    const fastfield::FastFieldReaders& fast = searcher.segment_reader(ord).fast_fields();
    // Each lookup returns a result holding an optional column; the double value() unwraps both the
    // read and the column's presence.
    auto ids = fast.u64("id").value().value();
    auto deltas = fast.i64("delta").value().value();
    auto ratios = fast.f64("ratio").value().value();
    auto flags = fast.bool_column("flag").value().value();
    auto dates = fast.date("when").value().value();
    auto ips = fast.ip_addr("ip").value().value();
    auto blobs = fast.bytes("blob").value().value();
    auto tags = fast.str("tag").value().value();
    // These buffers are reused across documents. ords is cleared before each term_ords call so the
    // size check counts only the current document's entries; every document was written with
    // exactly one bytes value and one tag.
    std::vector<uint64_t> ords;
    std::vector<uint8_t> bytes;
    std::string text;
    for (DocId doc = 0; doc < model[s].size(); ++doc) {
      SCOPED_TRACE(doc);
      const ModelDoc& m = model[s][doc];
      EXPECT_EQ(ids.first(doc), m.id);
      EXPECT_EQ(deltas.first(doc), m.delta);
      EXPECT_EQ(ratios.first(doc), m.ratio);
      EXPECT_EQ(flags.first(doc), m.flag);
      EXPECT_EQ(dates.first(doc), DateTime::from_timestamp_secs(m.when_secs));
      EXPECT_EQ(ips.first(doc), m.ip.to_u128());
      ords.clear();
      blobs.term_ords(doc, ords);
      ASSERT_EQ(ords.size(), 1u);
      ASSERT_TRUE(blobs.ord_to_bytes(ords[0], bytes).value());
      EXPECT_EQ(bytes, m.blob);
      ords.clear();
      tags.term_ords(doc, ords);
      ASSERT_EQ(ords.size(), 1u);
      ASSERT_TRUE(tags.ord_to_str(ords[0], text).value());
      EXPECT_EQ(text, m.tag);
    }
  }
}

// Each row pairs a term of one field type with the alive count worked out from the model. The same
// count must come from the Count collector, from query.count and from the length of a top-1000
// list; that limit exceeds the 614 alive documents, so the list is never cut short.
TEST_F(WriterRoundTripTest, TermCountsOfEveryFieldType) {
  Searcher searcher = reader->searcher();
  // A JSON term starts from the field and the path "color"; the value's type and string are
  // appended afterwards.
  Term red_json = Term::from_field_json_path(t.attrs, "color", false);
  red_json.append_type_and_str("red");
  struct Row {
    const char* name;
    Term term;
    size_t expected;
  };
  // Id 1010 is document 10 of segment 0 and alive, so its row expects 1. Id 1400 is document 0 of
  // segment 1, deleted in SetUp, so its row expects 0. The raw tokenizer keeps "Tag 3" whole, so
  // the lower-case term finds nothing. Every document holds a /color/<color> facet, so the
  // ancestor /color matches all alive documents.
  const std::vector<Row> rows = {
      {"text, frequent", t.body_term("alpha"),
       alive_count([](const ModelDoc& d) { return std::ranges::count(d.body, "alpha") > 0; })},
      {"text, rare", t.body_term("theta"),
       alive_count([](const ModelDoc& d) { return std::ranges::count(d.body, "theta") > 0; })},
      {"text, absent", t.body_term("omega"), 0},
      {"text, title", Term::from_field_text(t.title, "beta"),
       alive_count([](const ModelDoc& d) { return std::ranges::count(d.title, "beta") > 0; })},
      {"raw text keeps case", Term::from_field_text(t.tag, "Tag 3"),
       alive_count([](const ModelDoc& d) { return d.tag == "Tag 3"; })},
      {"raw text, lower case absent", Term::from_field_text(t.tag, "tag 3"), 0},
      {"u64", Term::from_field_u64(t.id, 1010),
       alive_count([](const ModelDoc& d) { return d.id == 1010; })},
      {"u64 of a deleted document", Term::from_field_u64(t.id, 1400), 0},
      {"i64", Term::from_field_i64(t.delta, -3),
       alive_count([](const ModelDoc& d) { return d.delta == -3; })},
      {"f64", Term::from_field_f64(t.ratio, -0.25),
       alive_count([](const ModelDoc& d) { return d.ratio == -0.25; })},
      {"bool", Term::from_field_bool(t.flag, true),
       alive_count([](const ModelDoc& d) { return d.flag; })},
      {"date", Term::from_field_date(t.when, DateTime::from_timestamp_secs(1'700'086'400)),
       alive_count([](const ModelDoc& d) { return d.when_secs == 1'700'086'400; })},
      {"ip", Term::from_field_ip_addr(t.ip, Ipv6Addr::from_ipv4(10, 0, 0, 2)),
       alive_count([](const ModelDoc& d) { return d.ip == Ipv6Addr::from_ipv4(10, 0, 0, 2); })},
      {"bytes", Term::from_field_bytes(t.blob, std::vector<uint8_t>{1, 0xFF}),
       alive_count([](const ModelDoc& d) {
         return d.blob == std::vector<uint8_t>{1, 0xFF};
       })},
      {"facet leaf", Term::from_field_facet(t.category, Facet::from_text("/color/green").value()),
       alive_count([](const ModelDoc& d) { return d.color == "green"; })},
      {"facet ancestor", Term::from_field_facet(t.category, Facet::from_text("/color").value()),
       alive_count([](const ModelDoc&) { return true; })},
      {"json text leaf", red_json, alive_count([](const ModelDoc& d) { return d.color == "red"; })},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TermQuery query(row.term, IndexRecordOption::WithFreqs);
    EXPECT_EQ(searcher.search(query, Count()).value(), row.expected);
    EXPECT_EQ(query.count(searcher).value(), row.expected);
    // Top-k collection skips the same deleted documents.
    const auto top = searcher.search(query, TopDocs::with_limit(1000)).value();
    EXPECT_EQ(top.size(), row.expected);
  }
  // num_docs counts the 614 alive documents, while total_num_docs still counts the 36 dead ones,
  // giving 650.
  EXPECT_EQ(searcher.num_docs(), alive_count([](const ModelDoc&) { return true; }));
  EXPECT_EQ(searcher.total_num_docs().value(), 650u);
}

// ---------------------------------------------------------------------------
// Scoring, order, limit and offset, reload.

// The BM25 score from its definition, in single precision: n documents of N
// hold the term, the document holds it tf times in a field whose quantised
// length is dl, the average field length is avgdl.
float bm25(uint64_t n, uint64_t big_n, uint32_t tf, uint32_t dl, float avgdl) {
  const float idf =
      std::log(1.0f + (static_cast<float>(big_n - n) + 0.5f) / (static_cast<float>(n) + 0.5f));
  const float norm = 1.2f * (0.25f + 0.75f * static_cast<float>(dl) / avgdl);
  const auto tf_f = static_cast<float>(tf);
  return idf * 2.2f * (tf_f / (tf_f + norm));
}

// Three documents per segment. The deleted one holds "x", so it adds to n and to the totals but
// must not appear in the results; that is why Count and the top list hold 3 while n is 4.
TEST(WriterSearchTest, ScoresEqualHandComputedBm25AcrossSegmentsWithDeletes) {
  WriterIndex t;
  // Lengths 45 and 100 are stored as the table lengths just below them:
  // 44 (24 + 10 * 2) and 96 (24 + 9 * 8).
  const SegmentMeta s0 = t.write(
      {t.body_doc(concat({"x"}, repeat("f", 44))), t.body_doc({"x", "x", "y"}), t.body_doc({"y"})});
  SegmentMeta s1 = t.write(
      {t.body_doc(concat(repeat("x", 3), repeat("f", 97))), t.body_doc({"x"}), t.body_doc({"z"})});
  // The deleted document still counts in N, n and the token total.
  s1 = t.delete_docs(s1, {1});
  t.publish({s0, s1});
  Searcher searcher = t.manual_reader().searcher();

  // avgdl uses the raw lengths 45, 3, 1, 100, 1 and 1, which sum to the 151 tokens checked below,
  // so it is about 25.17. The dl in each expected score is the quantised length.
  const uint64_t big_n = 6, n = 4;
  const float avgdl = static_cast<float>(45 + 3 + 1 + 100 + 1 + 1) / static_cast<float>(big_n);
  EXPECT_EQ(searcher.total_num_docs().value(), big_n);
  EXPECT_EQ(searcher.doc_freq(t.body_term("x")).value(), n);
  EXPECT_EQ(searcher.total_num_tokens(t.body).value(), 151u);
  TermQuery query(t.body_term("x"), IndexRecordOption::WithFreqs);
  const auto top = searcher.search(query, TopDocs::with_limit(10)).value();
  // Worked with idf 0.442 and avgdl 25.17: doc (0, 1) with tf 2 and dl 3 scores about 0.81, doc
  // (1, 0) with tf 3 and dl 96 about 0.43, and doc (0, 0) with tf 1 and dl 44 about 0.34.
  const std::vector<std::pair<float, DocAddress>> expected = {
      {bm25(n, big_n, 2, 3, avgdl), {0, 1}},
      {bm25(n, big_n, 3, 96, avgdl), {1, 0}},
      {bm25(n, big_n, 1, 44, avgdl), {0, 0}},
  };
  // The order above holds for these numbers; check it rather than assume.
  ASSERT_GT(expected[0].first, expected[1].first);
  ASSERT_GT(expected[1].first, expected[2].first);
  ASSERT_EQ(top.size(), expected.size());
  for (size_t i = 0; i < top.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(top[i].second, expected[i].second);
    EXPECT_FLOAT_EQ(top[i].first, expected[i].first);
  }
  EXPECT_EQ(searcher.search(query, Count()).value(), 3u);
}

// Every matching document has "q" once in a two-token field, so all scores are equal and the order
// comes only from the tie rule. Segment 0's document 1 lacks "q", so the list starts (0, 0), (0,
// 2), then (1, 0) onward.
TEST(WriterSearchTest, TiesGoToSmallerSegmentThenDoc) {
  WriterIndex t;
  // 300 equal documents span full blocks and a tail, so the pruned top-k
  // passes blocks whose bound equals the threshold.
  std::vector<CompactDoc> many(300, t.body_doc({"q", "r"}));
  const SegmentMeta s0 =
      t.write({t.body_doc({"q", "r"}), t.body_doc({"r"}), t.body_doc({"q", "r"})});
  const SegmentMeta s1 = t.write(many);
  t.publish({s0, s1});
  Searcher searcher = t.manual_reader().searcher();
  TermQuery query(t.body_term("q"), IndexRecordOption::WithFreqs);
  const auto top = searcher.search(query, TopDocs::with_limit(5)).value();
  std::vector<DocAddress> order;
  for (const auto& [score, address] : top) {
    // Scores are compared exactly, since equal inputs must give the same float for every tied
    // document.
    EXPECT_EQ(score, top[0].first);
    order.push_back(address);
  }
  EXPECT_EQ(order, (std::vector<DocAddress>{{0, 0}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  // Offset 250 skips the 2 matches of segment 0 and documents 0 to 247 of segment 1, so the next
  // two are (1, 248) and (1, 249).
  const auto later = searcher.search(query, TopDocs::with_limit(2).and_offset(250)).value();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].second, (DocAddress{1, 248}));
  EXPECT_EQ(later[1].second, (DocAddress{1, 249}));
}

// Every document has 10 tokens (i + 1 copies of "k" and 9 - i of "p"), so norms are equal and tf
// alone orders them: doc 5 first, doc 0 last.
TEST(WriterSearchTest, LimitAndOffset) {
  WriterIndex t;
  // Document i holds "k" i + 1 times in a field of 10 tokens: tf decides.
  std::vector<CompactDoc> docs;
  for (size_t i = 0; i < 6; ++i)
    docs.push_back(t.body_doc(concat(repeat("k", i + 1), repeat("p", 9 - i))));
  t.publish({t.write(docs)});
  Searcher searcher = t.manual_reader().searcher();
  TermQuery query(t.body_term("k"), IndexRecordOption::WithFreqs);
  struct Row {
    const char* name;
    size_t limit, offset;
    std::vector<DocId> expected;
  };
  // There are six matches in all. Offset 10 leaves nothing, offset 4 with limit 100 leaves the
  // last two, and SIZE_MAX returns all six.
  const std::vector<Row> rows = {
      {"first two", 2, 0, {5, 4}},
      {"second and third", 2, 1, {4, 3}},
      {"offset past the matches", 3, 10, {}},
      {"limit above the matches", 100, 4, {1, 0}},
      {"everything", SIZE_MAX, 0, {5, 4, 3, 2, 1, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto top =
        searcher.search(query, TopDocs::with_limit(row.limit).and_offset(row.offset)).value();
    std::vector<DocId> got;
    for (const auto& item : top) got.push_back(item.second.doc_id);
    EXPECT_EQ(got, row.expected);
  }
}

// Publishes a second set that holds the first segment plus a new one. The reader must show it only
// after reload, while a searcher taken before keeps its single segment, counts, scores and stored
// documents.
TEST(WriterSearchTest, ReloadShowsNewSegmentWhileOldSearcherKeepsItsView) {
  WriterIndex t;
  const SegmentMeta first = t.write({t.body_doc({"w"}), t.body_doc({"v"})});
  t.publish({first});
  IndexReader reader = t.manual_reader();
  Searcher before = reader.searcher();
  TermQuery query(t.body_term("w"), IndexRecordOption::WithFreqs);
  ASSERT_EQ(before.search(query, Count()).value(), 1u);
  const auto before_top = before.search(query, TopDocs::with_limit(10)).value();

  t.publish({first, t.write({t.body_doc({"w", "w"}), t.body_doc({"w"})})});
  // Not visible until the reader reloads.
  EXPECT_EQ(reader.searcher().search(query, Count()).value(), 1u);
  ASSERT_TRUE(reader.reload().has_value());
  Searcher after = reader.searcher();
  EXPECT_EQ(after.segment_readers().size(), 2u);
  // After reload, "w" is in doc 0 of the first segment and in both new documents: 3 matches among
  // 4 documents.
  EXPECT_EQ(after.search(query, Count()).value(), 3u);
  EXPECT_EQ(after.total_num_docs().value(), 4u);
  EXPECT_GT(after.generation().generation_id(), before.generation().generation_id());
  // The old searcher still sees one segment, with its old statistics and
  // scores.
  EXPECT_EQ(before.segment_readers().size(), 1u);
  EXPECT_EQ(before.search(query, Count()).value(), 1u);
  // Equal top lists, scores included, show that the old searcher still uses one segment's
  // statistics.
  EXPECT_EQ(before.search(query, TopDocs::with_limit(10)).value(), before_top);
  EXPECT_EQ(before.doc(DocAddress{0, 0}).value().to_owned_field_values(),
            t.body_doc({"w"}).to_owned_field_values());
}

// ---------------------------------------------------------------------------
// Damaged files of a written segment.

struct Tally {
  // Counts are summed over the clean run and every damaged variant; the final expectations need
  // each outcome at least once overall.
  size_t readers_refused = 0;
  size_t searches_ok = 0;
  size_t searches_failed = 0;
};

// Opens a reader and runs every kind of search; returns whether the reader
// opened. Every search must end with a result or an error.
bool search_everything(const WriterIndex& t, Tally& tally) {
  // A reader that fails to open counts as refused and the searches are skipped. Otherwise every
  // search outcome, success or error, is tallied and the function returns true.
  auto reader = IndexReaderBuilder(*t.index).reload_policy(ReloadPolicy::Manual).try_into();
  if (!reader) {
    ++tally.readers_refused;
    return false;
  }
  Searcher searcher = reader->searcher();
  // Adds one to the ok or the failed counter, depending on the outcome.
  auto note = [&](bool ok) { ++(ok ? tally.searches_ok : tally.searches_failed); };
  for (const Term& term :
       {t.body_term("a"), t.body_term("c"), Term::from_field_text(t.title, "b"),
        Term::from_field_u64(t.id, 3),
        Term::from_field_facet(t.category, Facet::from_text("/color").value())}) {
    TermQuery query(term, IndexRecordOption::WithFreqsAndPositions);
    note(searcher.search(query, Count()).has_value());
    note(searcher.search(query, TopDocs::with_limit(5)).has_value());
    note(query.count(searcher).has_value());
    // A document the term does not match is an invalid argument, not damage.
    auto explanation = query.explain(searcher, DocAddress{0, 1});
    note(explanation.has_value() || explanation.error().is<MorvaneError::InvalidArgument>());
  }
  const SegmentReader& segment = searcher.segment_reader(0);
  // Steps of 41 read stored documents 0, 41, 82, 123 and 164 when max_doc is 200.
  for (DocId doc = 0; doc < segment.max_doc(); doc += 41) {
    note(searcher.doc(DocAddress{0, doc}).has_value());
  }
  auto ids = segment.fast_fields().u64("id");
  note(ids.has_value());
  return true;
}

// Writes one segment of 200 documents and deletes docs 5 and 130, so the segment has a delete file
// among its seven components. A clean run with no failed search is required before any component
// is damaged.
TEST(WriterDamageTest, DamagedFilesGiveResultsOrErrors) {
  WriterIndex t;
  std::mt19937 rng(31);
  std::vector<CompactDoc> docs;
  static const char* WORDS[] = {"a", "b", "c", "d"};
  for (uint64_t i = 0; i < 200; ++i) {
    std::vector<std::string> body;
    for (size_t n = 1 + rng() % 10; n > 0; --n) body.emplace_back(WORDS[rng() % 4]);
    CompactDoc doc = t.body_doc(body);
    doc.add_text(t.title, WORDS[rng() % 4]);
    doc.add_u64(t.id, i);
    doc.add_facet(t.category, Facet::from_text("/color/red").value());
    docs.push_back(std::move(doc));
  }
  // delete_docs wraps the freshly written meta, so the published meta is the one that carries the
  // delete file.
  const SegmentMeta meta = t.delete_docs(t.write(docs), {5, 130});
  t.publish({meta});
  Tally tally;
  ASSERT_TRUE(search_everything(t, tally));
  ASSERT_EQ(tally.searches_failed, 0u);

  const ManagedDirectory& directory = t.index->directory();
  for (SegmentComponent component :
       {SegmentComponent::Terms, SegmentComponent::Postings, SegmentComponent::Positions,
        SegmentComponent::FastFields, SegmentComponent::FieldNorms, SegmentComponent::Store,
        SegmentComponent::Delete}) {
    // damage_file gets the component's path, a label for its output, two numbers and the callback.
    // The callback reopens a reader and runs every search, so each damaged variant adds to the
    // tally.
    test_util::damage_file(directory, meta.relative_path(component),
                           "writer segment " + meta.relative_path(component), 20261216, 12,
                           [&] { return search_everything(t, tally); });
  }
  std::printf("%zu readers refused, %zu searches ok, %zu failed\n", tally.readers_refused,
              tally.searches_ok, tally.searches_failed);
  // Across the whole loop, damage must be caught both when a reader opens and during a search, and
  // some searches must still succeed.
  EXPECT_GT(tally.readers_refused, 0u);
  EXPECT_GT(tally.searches_ok, 0u);
  EXPECT_GT(tally.searches_failed, 0u);
}

}  // namespace
}  // namespace morvane
