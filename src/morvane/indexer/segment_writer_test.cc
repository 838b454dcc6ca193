// Segments written by SegmentWriter, read back through the component readers
// (term dictionaries, postings, field norms, document store, fast fields)
// and compared with what was indexed; the edge cases of inversion; the
// memory budget and the schema errors.
#include "morvane/indexer/segment_writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "morvane/directory/composite_file.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/fastfield/fast_field_readers.h"
#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/fieldnorm/fieldnorm_table.h"
#include "morvane/index/index.h"
#include "morvane/index/segment.h"
#include "morvane/indexer/publish.h"
#include "morvane/postings/segment_postings.h"
#include "morvane/schema/schema.h"
#include "morvane/store/store_reader.h"
#include "morvane/termdict/term_dictionary.h"

namespace morvane::indexer {
namespace {

// One decoded posting. Defaulted equality lets whole PostingsMaps be compared.
struct Posting {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> positions;
  friend bool operator==(const Posting&, const Posting&) = default;
};
// Lets gtest print postings on a mismatch.
std::ostream& operator<<(std::ostream& os, const Posting& p) {
  os << "(" << p.doc << ", tf " << p.term_freq << ", [";
  for (uint32_t pos : p.positions) os << pos << " ";
  return os << "])";
}

using PostingsMap = std::map<std::string, std::vector<Posting>>;

// Errors are compared through their display text.
#define EXPECT_ERROR_TEXT(actual, expected) EXPECT_EQ((actual).to_string(), (expected).to_string())

// Each test index lives in its own in-memory directory.
Index make_index(const Schema& schema) {
  auto index = IndexBuilder().schema(schema).create(std::make_unique<RamDirectory>());
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  return std::move(index).value();
}

// Stored unless told otherwise; tokenized by the default analyzer.
TextOptions text_with(IndexRecordOption record, bool stored = true) {
  TextOptions options;
  options.set_indexing_options(TextFieldIndexing().set_index_option(record));
  if (stored) options.set_stored();
  return options;
}

// Consecutive opstamps starting at `first`: three documents with first = 1 get 1, 2 and 3.
std::vector<AddOperation> as_operations(std::vector<CompactDoc> docs, Opstamp first = 1) {
  std::vector<AddOperation> operations;
  for (CompactDoc& doc : docs) operations.push_back(AddOperation{first++, std::move(doc)});
  return operations;
}

// A written segment opened through the component readers.
class WrittenSegment {
 public:
  // Keeps the Index alive so segments and files can be reopened on demand.
  WrittenSegment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  Segment segment() const { return index_.segment(meta_); }

  FileSlice open(SegmentComponent component) const {
    auto file = segment().open_read(component);
    EXPECT_TRUE(file.has_value());
    return std::move(file).value();
  }
  // The field's section of a per-field composite file, read whole. nullopt when the field wrote no
  // section.
  std::optional<OwnedBytes> section(SegmentComponent component, Field field) const {
    CompositeFile composite = CompositeFile::open(open(component)).value();
    std::optional<FileSlice> slice = composite.open_read(field.field_id());
    if (!slice) return std::nullopt;
    return slice->read_bytes().value();
  }

  // The keys of `field`'s term dictionary, in order (empty without terms).
  std::vector<std::string> terms(Field field) const {
    // The dictionary keys are the value bytes of the terms, without field header.
    std::vector<std::string> keys;
    std::optional<OwnedBytes> bytes = section(SegmentComponent::Terms, field);
    if (!bytes) return keys;
    termdict::TermDictionary dictionary = termdict::TermDictionary::open(*bytes).value();
    auto stream = dictionary.stream();
    while (stream.advance()) keys.emplace_back(stream.key().begin(), stream.key().end());
    EXPECT_FALSE(stream.error().has_value());
    return keys;
  }

  // The section's first 8 bytes hold the field's total token count, read in host byte order. A
  // field without a postings section counts 0.
  uint64_t total_num_tokens(Field field) const {
    std::optional<OwnedBytes> postings = section(SegmentComponent::Postings, field);
    if (!postings) return 0;
    uint64_t total = 0;
    std::memcpy(&total, postings->as_slice().data(), 8);
    return total;
  }

  // Whether a term key was written with frequencies: all terms of text
  // fields; only the text leaves of JSON fields (type code 's' after the
  // path's end byte).
  static bool records_freqs(const std::string& key) {
    // No NUL byte means a plain text term. For JSON, "b\0shello" has 's' after the NUL and counts,
    // while a bool leaf after "b\0" does not.
    const size_t end_of_path = key.find('\0');
    return end_of_path == std::string::npos || end_of_path + 1 >= key.size() ||
           key[end_of_path + 1] == 's';
  }

  // Every term of `field` with its postings, read with `option`.
  PostingsMap postings(Field field, IndexRecordOption option) const {
    PostingsMap out;
    std::optional<OwnedBytes> terms = section(SegmentComponent::Terms, field);
    if (!terms) return out;
    const OwnedBytes postings_section = *section(SegmentComponent::Postings, field);
    // Drops the 8-byte token total, leaving only the postings lists.
    const OwnedBytes postings = postings_section.slice({8, postings_section.len()});
    const OwnedBytes positions =
        section(SegmentComponent::Positions, field).value_or(OwnedBytes());
    termdict::TermDictionary dictionary = termdict::TermDictionary::open(*terms).value();
    auto stream = dictionary.stream();
    std::vector<uint32_t> read_positions;
    while (stream.advance()) {
      const std::string key(stream.key().begin(), stream.key().end());
      // The same option is used for the recorded and the requested option.
      auto cursor = postings::SegmentPostings::open(stream.value(), postings, positions, option, option);
      EXPECT_TRUE(cursor.has_value()) << key;
      if (!cursor) continue;
      std::vector<Posting>& list = out[key];
      // Walks the cursor from its first doc to END_DOC.
      for (DocId doc = cursor->doc(); doc != END_DOC; doc = cursor->advance()) {
        Posting posting{doc, cursor->term_freq(), {}};
        // Terms written without frequencies (non-text JSON leaves) have no
        // positions even in a field that records them.
        if (has_positions(option) && records_freqs(key)) {
          EXPECT_TRUE(cursor->positions(read_positions).has_value());
          posting.positions = read_positions;
        }
        list.push_back(std::move(posting));
      }
      // Each term's stored doc frequency must equal the number of postings decoded.
      EXPECT_EQ(stream.value().doc_freq, list.size()) << key;
      EXPECT_FALSE(cursor->error().has_value());
    }
    return out;
  }

  std::optional<fieldnorm::FieldNormReader> fieldnorms(Field field) const {
    // nullopt means the field has no norms.
    auto readers = fieldnorm::FieldNormReaders::open(open(SegmentComponent::FieldNorms)).value();
    return readers.get_field(field).value();
  }

  store::StoreReader store() const {
    return store::StoreReader::open(open(SegmentComponent::Store), 4).value();
  }

  fastfield::FastFieldReaders fast_fields() const {
    return fastfield::FastFieldReaders::open(open(SegmentComponent::FastFields), index_.schema())
        .value();
  }

  // Every component file passes its own footer checksum.
  void expect_checksums_valid() const {
    // All six component files of a segment.
    for (SegmentComponent component :
         {SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields,
          SegmentComponent::FieldNorms, SegmentComponent::Terms, SegmentComponent::Store}) {
      const std::string path = meta_.relative_path(component);
      auto valid = index_.directory().validate_checksum(path);
      EXPECT_TRUE(valid.has_value()) << path << ": " << valid.error().to_string();
    }
  }

 private:
  Index index_;
  SegmentMeta meta_;
};

// Writes the documents through write_segment with opstamps from 1; a failed write is reported,
// then .value() is called.
WrittenSegment write(const Index& index, std::vector<CompactDoc> docs) {
  const std::vector<AddOperation> operations = as_operations(std::move(docs));
  auto meta = write_segment(index, operations);
  EXPECT_TRUE(meta.has_value()) << meta.error().to_string();
  return WrittenSegment(index, std::move(meta).value());
}

// Turns term bytes into a string key comparable with dictionary keys.
std::string key(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------------------
// A seeded random corpus against a model of the default analyzer.

// Lower-cased ASCII alphanumeric runs, as the default analyzer gives them for
// ASCII text with words of at most 40 bytes.
std::vector<std::string> model_tokens(const std::string& text) {
  // Each non-alphanumeric byte ends a token. "Quick, fox" gives "quick" and "fox".
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      current.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// Expected contents of one text field, built by the same rules the writer is checked against.
struct ModelField {
  // term -> doc -> absolute positions
  std::map<std::string, std::map<DocId, std::vector<uint32_t>>> terms;
  std::map<DocId, uint32_t> num_tokens;
  uint64_t total_tokens = 0;

  void add_doc(DocId doc, const std::vector<std::string>& values) {
    // Each value's first token starts one position past the previous value's last. Values "a b c"
    // and "d e" give d at 4. An empty value still advances by one, and count excludes these gaps.
    uint32_t end_position = 0;
    uint32_t count = 0;
    for (const std::string& value : values) {
      const std::vector<std::string> tokens = model_tokens(value);
      for (size_t i = 0; i < tokens.size(); ++i) {
        terms[tokens[i]][doc].push_back(end_position + static_cast<uint32_t>(i));
      }
      end_position += static_cast<uint32_t>(tokens.size()) + 1;
      count += static_cast<uint32_t>(tokens.size());
    }
    num_tokens[doc] = count;
    total_tokens += count;
  }

  // Without frequencies term_freq is 1; positions are kept only when recorded.
  PostingsMap expected(IndexRecordOption option) const {
    PostingsMap out;
    for (const auto& [term, docs] : terms) {
      for (const auto& [doc, positions] : docs) {
        Posting posting{doc, 1, {}};
        if (has_freq(option)) posting.term_freq = static_cast<uint32_t>(positions.size());
        if (has_positions(option)) posting.positions = positions;
        out[term].push_back(posting);
      }
    }
    return out;
  }
};

TEST(SegmentWriterTest, RandomCorpusDecodesBackToWhatWasIndexed) {
  const uint32_t seed = 20261215;
  SCOPED_TRACE("seed 20261215");
  // A fixed seed makes the corpus the same on every run.
  std::mt19937 rng(seed);

  SchemaBuilder builder;
  const Field title = builder.add_text_field("title", text_with(IndexRecordOption::WithFreqsAndPositions)).value();
  const Field body = builder.add_text_field("body", text_with(IndexRecordOption::WithFreqs)).value();
  const Field tags = builder.add_text_field("tags", text_with(IndexRecordOption::Basic, false)).value();
  const Field id = builder.add_u64_field("id", NumericOptions().set_indexed().set_fast().set_stored()).value();
  const Field note = builder.add_text_field("note", TextOptions().set_stored()).value();
  const Schema schema = std::move(builder).build().value();
  const Index index = make_index(schema);

  const std::vector<std::string> vocab = {"the", "Quick", "brown", "fox", "jumps", "over", "lazy",
                                          "dog", "a1", "b2", "Zeta", "omega", "x", "y", "z"};
  auto random_text = [&](size_t max_words) {
    std::string text;
    // Between 0 and max_words words, so a value can be empty.
    const size_t n = rng() % (max_words + 1);
    for (size_t i = 0; i < n; ++i) {
      // Frequent words are drawn more often, with varied separators.
      const size_t w = rng() % 3 == 0 ? rng() % vocab.size() : rng() % 4;
      text += vocab[w];
      // Both separators split tokens in the model, as in the default analyzer.
      text += (rng() % 5 == 0) ? ", " : " ";
    }
    return text;
  };

  const uint32_t num_docs = 1500;
  ModelField title_model, body_model, tags_model;
  std::vector<CompactDoc> docs;
  std::vector<std::vector<std::pair<Field, OwnedValue>>> expected_stored;
  for (DocId doc = 0; doc < num_docs; ++doc) {
    CompactDoc document;
    std::vector<std::pair<Field, OwnedValue>> stored;
    // Fields are added out of order: the writer groups them by field.
    document.add_u64(id, 1000 + doc);
    stored.emplace_back(id, OwnedValue::from_u64(1000 + doc));
    // Zero, one or two titles. With zero titles the document has no title terms and norm 0.
    std::vector<std::string> titles(rng() % 3);
    for (std::string& t : titles) {
      t = random_text(6);
      document.add_text(title, t);
      stored.emplace_back(title, OwnedValue::from_str(t));
    }
    title_model.add_doc(doc, titles);
    std::vector<std::string> bodies;
    // Three documents in four get a body; the rest are still passed to the model with no values.
    if (rng() % 4 != 0) {
      bodies.push_back(random_text(60));
      document.add_text(body, bodies[0]);
      stored.emplace_back(body, OwnedValue::from_str(bodies[0]));
    }
    body_model.add_doc(doc, bodies);
    // Always one tags value, but it may be empty, adding no terms and norm 0.
    const std::vector<std::string> tag_values = {random_text(2)};
    document.add_text(tags, tag_values[0]);
    tags_model.add_doc(doc, tag_values);
    // note is only stored: checked in the store, and for having no terms or norms.
    document.add_text(note, "note " + std::to_string(doc));
    stored.emplace_back(note, OwnedValue::from_str("note " + std::to_string(doc)));
    docs.push_back(std::move(document));
    expected_stored.push_back(std::move(stored));
  }
  const WrittenSegment segment = write(index, std::move(docs));
  segment.expect_checksums_valid();

  struct Case {
    const char* name;
    Field field;
    IndexRecordOption option;
    const ModelField* model;
  };
  const std::vector<Case> cases = {
      {"title", title, IndexRecordOption::WithFreqsAndPositions, &title_model},
      {"body", body, IndexRecordOption::WithFreqs, &body_model},
      {"tags", tags, IndexRecordOption::Basic, &tags_model},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PostingsMap expected = c.model->expected(c.option);
    const PostingsMap actual = segment.postings(c.field, c.option);
    // Same term set first, then each term's list, so a failure names the term.
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [term, list] : expected) {
      SCOPED_TRACE(term);
      ASSERT_EQ(actual.at(term), list);
    }
    EXPECT_EQ(segment.total_num_tokens(c.field), c.model->total_tokens);
    const std::optional<fieldnorm::FieldNormReader> norms = segment.fieldnorms(c.field);
    ASSERT_TRUE(norms.has_value());
    ASSERT_EQ(norms->num_docs(), num_docs);
    for (DocId doc = 0; doc < num_docs; ++doc) {
      // Norms are compared after encoding, as the reader returns encoded ids.
      ASSERT_EQ(norms->fieldnorm_id(doc), fieldnorm::encode_fieldnorm(c.model->num_tokens.at(doc)))
          << doc;
    }
  }
  // The most frequent terms span several 128-document blocks.
  EXPECT_GT(title_model.terms.at("the").size(), 256u);

  // id: one term per document, doc ids only; norms count the values.
  const PostingsMap ids = segment.postings(id, IndexRecordOption::Basic);
  // One distinct id term per document.
  ASSERT_EQ(ids.size(), num_docs);
  for (DocId doc = 0; doc < num_docs; ++doc) {
    // The expected key is the value bytes of the u64 term, without field header.
    const std::string term = key(Term::from_field_u64(id, 1000 + doc).serialized_value_bytes());
    ASSERT_EQ(ids.at(term), (std::vector<Posting>{{doc, 1, {}}}));
  }
  // NumericOptions without set_fieldnorms writes no norms for id.
  EXPECT_FALSE(segment.fieldnorms(id).has_value());
  // note is stored, not indexed: no terms and no norms.
  EXPECT_TRUE(segment.terms(note).empty());
  EXPECT_FALSE(segment.section(SegmentComponent::Postings, note).has_value());
  EXPECT_FALSE(segment.fieldnorms(note).has_value());

  const store::StoreReader store = segment.store();
  // Every seventh document, compared field by field with what was added.
  for (DocId doc = 0; doc < num_docs; doc += 7) {
    auto stored = store.get(doc);
    ASSERT_TRUE(stored.has_value()) << doc;
    std::vector<std::pair<Field, OwnedValue>> values = stored->to_owned_field_values();
    ASSERT_EQ(values, expected_stored[doc]) << doc;
  }
  const fastfield::FastFieldReaders fast = segment.fast_fields();
  auto id_column = fast.u64("id").value();
  ASSERT_TRUE(id_column.has_value());
  // The fast column returns the one id value of each document.
  for (DocId doc = 0; doc < num_docs; ++doc) ASSERT_EQ(id_column->first(doc), 1000 + doc);
}

// ---------------------------------------------------------------------------
// Edge cases of inversion.

TEST(SegmentWriterTest, ValuesOfOneFieldAreSeparatedByOnePosition) {
  SchemaBuilder builder;
  const Field title = builder.add_text_field("title", text_with(IndexRecordOption::WithFreqsAndPositions)).value();
  const Index index = make_index(std::move(builder).build().value());
  CompactDoc doc;
  doc.add_text(title, "a b c");
  doc.add_text(title, "d e");
  // Positions: a 0, b 1, c 2, d 4, e 5, f 8, a 9, with 2+2 tokens after the first value. Hence the
  // norm of 7.
  doc.add_text(title, "");  // no tokens: still advances by one
  doc.add_text(title, "f a");
  std::vector<CompactDoc> docs;
  docs.push_back(std::move(doc));
  const WrittenSegment written = write(index, std::move(docs));
  const PostingsMap postings = written.postings(title, IndexRecordOption::WithFreqsAndPositions);
  const PostingsMap expected = {
      {"a", {{0, 2, {0, 9}}}}, {"b", {{0, 1, {1}}}}, {"c", {{0, 1, {2}}}},
      {"d", {{0, 1, {4}}}},    {"e", {{0, 1, {5}}}}, {"f", {{0, 1, {8}}}},
  };
  EXPECT_EQ(postings, expected);
  EXPECT_EQ(written.fieldnorms(title)->fieldnorm_id(0), fieldnorm::encode_fieldnorm(7));
}

TEST(SegmentWriterTest, TermsSharingTheirFirstEightBytesAreWrittenInByteOrder) {
  // Terms are sorted on their first 8 bytes and read back from the arena on
  // a tie: lengths around 8 and shared prefixes of every length.
  SchemaBuilder builder;
  const Field title = builder.add_text_field("title", text_with(IndexRecordOption::WithFreqsAndPositions)).value();
  const Field body = builder.add_text_field("body", text_with(IndexRecordOption::Basic)).value();
  const Index index = make_index(std::move(builder).build().value());
  const std::vector<std::string> words = {
      "internationally", "internal", "international", "internat", "internationalization",
      "interna", "internationa", "internationalizations", "internet", "internatio", "internati",
      "internationalism", "internationalise", "a", "internationam"};
  std::vector<CompactDoc> docs;
  for (size_t i = 0; i < words.size(); ++i) {
    CompactDoc doc;
    // Title holds word i and word i+7, body word i+3. Each shift covers all 15 words, so both
    // dictionaries must list every word.
    doc.add_text(title, words[i] + " " + words[(i + 7) % words.size()]);
    doc.add_text(body, words[(i + 3) % words.size()]);
    docs.push_back(std::move(doc));
  }
  const WrittenSegment written = write(index, std::move(docs));
  std::vector<std::string> sorted = words;
  std::sort(sorted.begin(), sorted.end());
  // Both fields must list their terms in plain byte order.
  EXPECT_EQ(written.terms(title), sorted);
  EXPECT_EQ(written.terms(body), sorted);
  const PostingsMap postings = written.postings(title, IndexRecordOption::WithFreqsAndPositions);
  // "internationalization" is word 4: in document 4 at position 0, and in
  // document 12 (12 + 7 = 19, word 4) at position 1.
  EXPECT_EQ(postings.at("internationalization"),
            (std::vector<Posting>{{4, 1, {0}}, {12, 1, {1}}}));
}

TEST(SegmentWriterTest, PreTokenizedPositionsAndLengths) {
  SchemaBuilder builder;
  const Field title = builder.add_text_field("title", text_with(IndexRecordOption::WithFreqsAndPositions)).value();
  const Index index = make_index(std::move(builder).build().value());
  PreTokenizedString pre;
  pre.text = "New York rocks";
  // "new york" spans two positions; the next value starts after it.
  pre.tokens = {Token{0, 8, 0, "new york", 2}, Token{9, 14, 2, "rocks", 1}};
  // An oversized token is dropped (with a warning) and not counted.
  pre.tokens.push_back(Token{0, 0, 3, std::string(MAX_TOKEN_LEN + 1, 'x'), 1});
  CompactDoc doc;
  doc.add_pre_tokenized_text(title, pre);
  // A second, analyzed value of the same field, which follows the pre-tokenized one.
  doc.add_text(title, "Next");
  std::vector<CompactDoc> docs;
  docs.push_back(std::move(doc));
  const WrittenSegment written = write(index, std::move(docs));
  const PostingsMap expected = {
      {"new york", {{0, 1, {0}}}}, {"rocks", {{0, 1, {2}}}}, {"next", {{0, 1, {4}}}}};
  EXPECT_EQ(written.postings(title, IndexRecordOption::WithFreqsAndPositions), expected);
  // Three tokens counted: "new york", "rocks" and "next".
  EXPECT_EQ(written.total_num_tokens(title), 3u);
  EXPECT_EQ(written.fieldnorms(title)->fieldnorm_id(0), fieldnorm::encode_fieldnorm(3));
}

TEST(SegmentWriterTest, LastFrequencyOfATermIsWritten) {
  SchemaBuilder builder;
  const Field body = builder.add_text_field("body", text_with(IndexRecordOption::WithFreqs)).value();
  const Index index = make_index(std::move(builder).build().value());
  // Ten empty documents; only docs 3, 5 and 9 get body text.
  std::vector<CompactDoc> docs(10);
  docs[3].add_text(body, "x x");
  docs[5].add_text(body, "x");
  docs[9].add_text(body, "x x x x");
  const WrittenSegment written = write(index, std::move(docs));
  // Frequencies 2, 1 and 4 are each written, including those of the last document.
  const PostingsMap expected = {{"x", {{3, 2, {}}, {5, 1, {}}, {9, 4, {}}}}};
  EXPECT_EQ(written.postings(body, IndexRecordOption::WithFreqs), expected);
  // Documents without the field get norm 0.
  EXPECT_EQ(written.fieldnorms(body)->fieldnorm_id(4), 0);
}

TEST(SegmentWriterTest, FacetIndexesEveryAncestor) {
  SchemaBuilder builder;
  const Field category = builder.add_facet_field("category", FacetOptions()).value();
  const Index index = make_index(std::move(builder).build().value());
  std::vector<CompactDoc> docs(2);
  docs[0].add_facet(category, Facet::from_text("/a/b").value());
  docs[1].add_facet(category, Facet::from_text("/a/c").value());
  const WrittenSegment written = write(index, std::move(docs));
  // Both docs share the root "" and "a"; their leaves differ. Keys use NUL between path steps.
  EXPECT_EQ(written.terms(category),
            (std::vector<std::string>{"", "a", std::string("a\0b", 3), std::string("a\0c", 3)}));
  const PostingsMap postings = written.postings(category, IndexRecordOption::Basic);
  EXPECT_EQ(postings.at(""), (std::vector<Posting>{{0, 1, {}}, {1, 1, {}}}));
  EXPECT_EQ(postings.at(std::string("a\0b", 3)), (std::vector<Posting>{{0, 1, {}}}));
}

TEST(SegmentWriterTest, JsonPathsAreWrittenInByteOrder) {
  SchemaBuilder builder;
  JsonObjectOptions options;
  options.set_indexing_options(
      TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
  const Field attrs = builder.add_json_field("attrs", options).value();
  const Index index = make_index(std::move(builder).build().value());

  using Object = OwnedValue::Object;
  std::vector<CompactDoc> docs(2);
  // Paths first seen in the order b, a.b, a.
  docs[0].add_field_value(
      attrs, OwnedValue::from_object(Object{
                 {"b", OwnedValue::from_str("Hello world")},
                 {"a", OwnedValue::from_object(Object{{"b", OwnedValue::from_u64(5)}})},
                 {std::string("bad\0key", 7), OwnedValue::from_str("skipped")},
                 {"a", OwnedValue::from_array({OwnedValue::from_str("hello"),
                                               OwnedValue::from_str("again hello")})},
             }));
  docs[1].add_field_value(attrs,
                          OwnedValue::from_object(Object{{"b", OwnedValue::from_bool(true)}}));
  const WrittenSegment written = write(index, std::move(docs));

  auto json_key = [&](std::string path, std::string leaf) {
    std::string k = path;
    k.push_back('\0');
    return k + leaf;
  };
  // The expected term for the u64 leaf 5 is built with the int64_t form.
  Term five = Term::with_type_and_field(Type::Json, attrs);
  five.append_type_and_fast_value<int64_t>(5);
  Term yes = Term::with_type_and_field(Type::Json, attrs);
  yes.append_type_and_fast_value(true);
  // Sorted by bytes, whatever the id order: "a\0..." comes before "a\x01b..." before "b\0...".
  // Within a path, the type code and value bytes decide.
  const std::vector<std::string> expected_terms = {
      json_key("a", "sagain"),  json_key("a", "shello"),
      json_key("a\x01" "b", key(five.serialized_value_bytes())),
      json_key("b", key(yes.serialized_value_bytes())),
      json_key("b", "shello"), json_key("b", "sworld"),
  };
  EXPECT_EQ(written.terms(attrs), expected_terms);
  const PostingsMap postings = written.postings(attrs, IndexRecordOption::WithFreqsAndPositions);
  // Positions continue per path across the values of the document.
  EXPECT_EQ(postings.at(json_key("a", "shello")), (std::vector<Posting>{{0, 2, {0, 3}}}));
  EXPECT_EQ(postings.at(json_key("a", "sagain")), (std::vector<Posting>{{0, 1, {2}}}));
  EXPECT_EQ(postings.at(json_key("b", "sworld")), (std::vector<Posting>{{0, 1, {1}}}));
  // Non-text leaves record doc ids only.
  EXPECT_EQ(postings.at(json_key("b", key(yes.serialized_value_bytes()))),
            (std::vector<Posting>{{1, 1, {}}}));
  // No norms are written for this JSON field.
  EXPECT_FALSE(written.fieldnorms(attrs).has_value());
}

TEST(SegmentWriterTest, EveryValueFieldType) {
  SchemaBuilder builder;
  const NumericOptions numeric = NumericOptions().set_indexed().set_fieldnorms();
  const Field u = builder.add_u64_field("u", numeric).value();
  const Field i = builder.add_i64_field("i", numeric).value();
  const Field f = builder.add_f64_field("f", numeric).value();
  const Field b = builder.add_bool_field("b", numeric).value();
  const Field d = builder.add_date_field("d", DateOptions().set_indexed()).value();
  const Field ip = builder.add_ip_addr_field("ip", IpAddrOptions().set_indexed()).value();
  const Field bytes = builder.add_bytes_field("bytes", BytesOptions().set_indexed()).value();
  const Field unindexed = builder.add_u64_field("unindexed", NumericOptions().set_stored()).value();
  const Index index = make_index(std::move(builder).build().value());

  // The expected date term is built from 1 s. The indexed 1.9 s value must give the same term
  // bytes.
  const DateTime when = DateTime::from_timestamp_nanos(1'900'000'000);  // 1.9 s
  const Ipv6Addr addr = Ipv6Addr::from_ipv4(10, 0, 0, 1);
  const std::vector<uint8_t> blob = {0, 255, 7};
  std::vector<CompactDoc> docs(2);
  docs[0].add_u64(u, 7);
  docs[0].add_u64(u, 3);
  docs[0].add_i64(i, -1);
  docs[0].add_f64(f, -0.5);
  docs[0].add_bool(b, false);
  docs[0].add_date(d, when);
  docs[0].add_ip_addr(ip, addr);
  docs[0].add_bytes(bytes, blob);
  // Wrong kinds in a field that is not indexed are not checked.
  docs[0].add_text(unindexed, "not a number");
  docs[1].add_u64(u, 7);
  const WrittenSegment written = write(index, std::move(docs));
  written.expect_checksums_valid();

  struct Row {
    const char* name;
    Field field;
    std::vector<std::string> expected_terms;
  };
  // One term per distinct value; u's 3 and 7 come in byte order of their terms.
  const std::vector<Row> rows = {
      {"u64", u,
       {key(Term::from_field_u64(u, 3).serialized_value_bytes()),
        key(Term::from_field_u64(u, 7).serialized_value_bytes())}},
      {"i64", i, {key(Term::from_field_i64(i, -1).serialized_value_bytes())}},
      {"f64", f, {key(Term::from_field_f64(f, -0.5).serialized_value_bytes())}},
      {"bool", b, {key(Term::from_field_bool(b, false).serialized_value_bytes())}},
      {"date", d,
       {key(Term::from_field_date(d, DateTime::from_timestamp_secs(1)).serialized_value_bytes())}},
      {"ip", ip, {key(Term::from_field_ip_addr(ip, addr).serialized_value_bytes())}},
      {"bytes", bytes, {key(Term::from_field_bytes(bytes, blob).serialized_value_bytes())}},
      {"unindexed", unindexed, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(written.terms(row.field), row.expected_terms);
  }
  const PostingsMap u_postings = written.postings(u, IndexRecordOption::Basic);
  // Value 7 appears in both documents, so one term has two postings.
  EXPECT_EQ(u_postings.at(key(Term::from_field_u64(u, 7).serialized_value_bytes())),
            (std::vector<Posting>{{0, 1, {}}, {1, 1, {}}}));
  // Norms count the values of the field.
  EXPECT_EQ(written.fieldnorms(u)->fieldnorm_id(0), fieldnorm::encode_fieldnorm(2));
  EXPECT_EQ(written.fieldnorms(u)->fieldnorm_id(1), fieldnorm::encode_fieldnorm(1));
  // Field i has no value in document 1, so its norm is 0.
  EXPECT_EQ(written.fieldnorms(i)->fieldnorm_id(1), 0);
  // Two u values in doc 0 plus one in doc 1.
  EXPECT_EQ(written.total_num_tokens(u), 3u);
}

TEST(SegmentWriterTest, WrongValueKindsAreSchemaErrors) {
  SchemaBuilder builder;
  const Field count = builder.add_u64_field("count", NumericOptions().set_indexed()).value();
  const Field delta = builder.add_i64_field("delta", NumericOptions().set_indexed()).value();
  const Field ratio = builder.add_f64_field("ratio", NumericOptions().set_indexed()).value();
  const Field flag = builder.add_bool_field("flag", NumericOptions().set_indexed()).value();
  const Field when = builder.add_date_field("when", DateOptions().set_indexed()).value();
  const Field ip = builder.add_ip_addr_field("ip", IpAddrOptions().set_indexed()).value();
  const Field blob = builder.add_bytes_field("blob", BytesOptions().set_indexed()).value();
  const Field category = builder.add_facet_field("category", FacetOptions()).value();
  // The field name holds quotes, which appear escaped in the error text.
  const Field quoted = builder.add_u64_field("say \"hi\"", NumericOptions().set_indexed()).value();
  const Index index = make_index(std::move(builder).build().value());

  struct Row {
    const char* name;
    Field field;
    OwnedValue value;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"u64 given i64", count, OwnedValue::from_i64(5), "Expected a U64 for field \"count\""},
      {"i64 given u64", delta, OwnedValue::from_u64(5), "Expected a I64 for field \"delta\""},
      {"f64 given text", ratio, OwnedValue::from_str("1.5"), "Expected a F64 for field \"ratio\""},
      {"bool given u64", flag, OwnedValue::from_u64(1), "Expected a Bool for field \"flag\""},
      {"date given i64", when, OwnedValue::from_i64(1), "Expected a Date for field \"when\""},
      {"ip given text", ip, OwnedValue::from_str("::1"), "Expected a IpAddr for field \"ip\""},
      {"bytes given text", blob, OwnedValue::from_str("x"), "Expected a Bytes for field \"blob\""},
      {"facet given text", category, OwnedValue::from_str("/a"),
       "Expected a Facet for field \"category\""},
      {"name quoted", quoted, OwnedValue::from_str("x"),
       "Expected a U64 for field \"say \\\"hi\\\"\""},
  };
  // One writer takes every row; after each refusal it must still accept documents.
  auto writer = SegmentWriter::for_segment(TEST_MEMORY_BUDGET, index.new_segment());
  ASSERT_TRUE(writer.has_value());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AddOperation operation{1, CompactDoc()};
    // A valid first value, so only the second value triggers the refusal.
    operation.document.add_u64(count, 1);
    operation.document.add_field_value(row.field, row.value);
    auto added = writer->add_document(operation);
    ASSERT_FALSE(added.has_value());
    EXPECT_ERROR_TEXT(added.error(), MorvaneError(MorvaneError::SchemaError{row.expected}));
    // The refused document left nothing behind.
    EXPECT_EQ(writer->max_doc(), 0u);
  }
  // The first document accepted becomes doc 0; refused rows leave no opstamp behind.
  AddOperation good{9, CompactDoc()};
  good.document.add_u64(count, 1);
  ASSERT_TRUE(writer->add_document(good).has_value());
  auto opstamps = std::move(*writer).finalize();
  ASSERT_TRUE(opstamps.has_value());
  EXPECT_EQ(*opstamps, std::vector<Opstamp>{9});
}

// ---------------------------------------------------------------------------
// Budget, tokenizers, memory and lifecycle.

TEST(SegmentWriterTest, MemoryBudgetBelowTheSmallestTableIsRefused) {
  SchemaBuilder builder;
  (void)builder.add_text_field("title", text_with(IndexRecordOption::Basic)).value();
  const Index index = make_index(std::move(builder).build().value());
  const auto files_before = index.directory().list_managed_files();
  // One byte under the threshold given in the header. The check runs before any file is created.
  auto refused = SegmentWriter::for_segment(24'578, index.new_segment());
  ASSERT_FALSE(refused.has_value());
  EXPECT_ERROR_TEXT(refused.error(), MorvaneError(MorvaneError::InvalidArgument{
                "per thread memory budget (=24578) is too small. Raise the memory budget or "
                "lower the number of threads."}));
  // No segment file was created.
  EXPECT_EQ(index.directory().list_managed_files(), files_before);

  // The smallest accepted budget: 1,024 slots, as asserted below.
  auto accepted = SegmentWriter::for_segment(24'579, index.new_segment());
  ASSERT_TRUE(accepted.has_value());
  // One arena page and 1,024 slots of 8 bytes, at least.
  EXPECT_GE(accepted->mem_usage(), (1u << 20) + 1024u * 8u);
  EXPECT_EQ(compute_initial_table_size(24'579).value(), 1024u);
  EXPECT_EQ(compute_initial_table_size(12'582'915).value(), 524'288u);
}

TEST(SegmentWriterTest, UnknownTokenizerIsASchemaError) {
  SchemaBuilder builder;
  TextOptions options;
  options.set_indexing_options(TextFieldIndexing().set_tokenizer("nope"));
  (void)builder.add_text_field("title", options).value();
  const Index index = make_index(std::move(builder).build().value());
  // The unknown name fails before any segment file is made.
  auto writer = SegmentWriter::for_segment(TEST_MEMORY_BUDGET, index.new_segment());
  ASSERT_FALSE(writer.has_value());
  EXPECT_ERROR_TEXT(writer.error(), MorvaneError(MorvaneError::SchemaError{"Error getting tokenizer for field: title"}));
}

TEST(SegmentWriterTest, MemoryUsageGrowsWithTheTermIndex) {
  SchemaBuilder builder;
  const Field body = builder.add_text_field("body", text_with(IndexRecordOption::WithFreqsAndPositions)).value();
  const Index index = make_index(std::move(builder).build().value());
  // A small budget: a 4,096-slot table that has to grow.
  auto writer = SegmentWriter::for_segment(100'000, index.new_segment());
  ASSERT_TRUE(writer.has_value());
  const size_t initial = writer->mem_usage();
  EXPECT_GE(initial, (1u << 20) + 4096u * 8u);
  std::string text;
  // 200 shared words; a unique word per document makes 201 tokens each and 3,200 distinct terms.
  for (int i = 0; i < 200; ++i) text += "word" + std::to_string(i) + " ";
  for (Opstamp op = 0; op < 3000; ++op) {
    AddOperation operation{op, CompactDoc()};
    operation.document.add_text(body, text + "unique" + std::to_string(op));
    ASSERT_TRUE(writer->add_document(operation).has_value());
  }
  // 3,000 documents of 201 positions each need more than one more page,
  // and 3,200 terms more than 2,048 slots.
  EXPECT_GT(writer->mem_usage(), initial + (1u << 20) + 4096u * 8u);
  EXPECT_EQ(writer->max_doc(), 3000u);
  auto opstamps = std::move(*writer).finalize();
  ASSERT_TRUE(opstamps.has_value());
  ASSERT_EQ(opstamps->size(), 3000u);
  // Opstamps 0 to 2,999 come back by doc id.
  EXPECT_EQ((*opstamps)[2999], 2999u);
}

TEST(SegmentWriterTest, EmptySegmentHasValidFiles) {
  SchemaBuilder builder;
  (void)builder.add_text_field("title", text_with(IndexRecordOption::WithFreqsAndPositions)).value();
  const Index index = make_index(std::move(builder).build().value());
  // Zero documents: every component file must still exist and pass its checksum.
  const WrittenSegment written = write(index, {});
  written.expect_checksums_valid();
}

TEST(PublishTest, PublishedSegmentsAreListedInMeta) {
  SchemaBuilder builder;
  const Field title = builder.add_text_field("title", text_with(IndexRecordOption::Basic)).value();
  const Index index = make_index(std::move(builder).build().value());
  std::vector<CompactDoc> docs(3);
  for (CompactDoc& doc : docs) doc.add_text(title, "hello");
  const std::vector<AddOperation> operations = as_operations(std::move(docs));
  auto first = write_segment(index, operations);
  // The second segment takes only the first operation, so it has max_doc 1.
  auto second = write_segment(index, std::span<const AddOperation>(operations).first(1));
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Both segments are published with opstamp 42; meta lists them in the order given.
  ASSERT_TRUE(publish_segments(index, {*first, *second}, 42).has_value());
  auto meta = index.load_metas();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->opstamp, 42u);
  ASSERT_EQ(meta->segments.size(), 2u);
  EXPECT_EQ(meta->segments[0].id(), first->id());
  EXPECT_EQ(meta->segments[0].max_doc(), 3u);
  EXPECT_EQ(meta->segments[1].max_doc(), 1u);
}

}  // namespace
}  // namespace morvane::indexer
