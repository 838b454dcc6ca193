// Test fixture: a small index in a RamDirectory whose segments are written
// directly with the postings, field-norm, store and fast-field writers, and
// published by writing "meta.json".
//
// Schema: "body" (text, frequencies and positions, stored), "title" (text,
// frequencies, stored), "id" (u64, indexed, fast, stored). Documents are
// given as token lists (the tokens are indexed as they are).
#pragma once

#include "morvane/reader/test_delete_file.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/common/bit_set.h"
#include "morvane/directory/ram_directory.h"
#include "morvane/fastfield/fast_fields_writer.h"
#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/fieldnorm/fieldnorms_serializer.h"
#include "morvane/fieldnorm/fieldnorms_writer.h"
#include "morvane/index/index.h"
#include "morvane/index/index_meta.h"
#include "morvane/index/segment.h"
#include "morvane/postings/inverted_index_serializer.h"
#include "morvane/schema/numeric_options.h"
#include "morvane/schema/text_options.h"
#include "morvane/store/store_writer.h"

namespace morvane::testing {

// One test document: its token lists are indexed exactly as given, and each list's length is the
// field length recorded in the norms.
struct TestDoc {
  std::vector<std::string> body;
  std::vector<std::string> title;
  uint64_t id = 0;
};

class TestIndex {
 public:
  // body, title and id are declared before index, so they exist when create_index assigns them
  // through its reference parameters.
  TestIndex() : index(create_index(body, title, id)) {}

  static Index create_index(Field& body, Field& title, Field& id) {
    SchemaBuilder builder;
    TextOptions body_options;
    // body records frequencies and positions, title only frequencies.
    body_options.set_indexing_options(
        TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
    body_options.set_stored();
    body = builder.add_text_field("body", body_options).value();
    TextOptions title_options;
    title_options.set_indexing_options(
        TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqs));
    title_options.set_stored();
    title = builder.add_text_field("title", title_options).value();
    // id is a u64 field that is indexed, fast and stored.
    id = builder.add_u64_field("id", NumericOptions().set_indexed().set_fast().set_stored())
             .value();
    Schema schema = std::move(builder).build().value();
    // The index lives in a RamDirectory, so nothing touches disk.
    return IndexBuilder().schema(schema).create(std::make_unique<RamDirectory>()).value();
  }

  Term body_term(std::string_view text) const { return Term::from_field_text(body, text); }
  Term title_term(std::string_view text) const { return Term::from_field_text(title, text); }

  // Writes a segment holding `docs` (doc ids in order) and returns its meta.
  SegmentMeta write_segment(const std::vector<TestDoc>& docs) {
    // Doc ids are the positions in `docs`, from 0 to max_doc - 1.
    const uint32_t max_doc = static_cast<uint32_t>(docs.size());
    Segment segment = index.new_segment().with_max_doc(max_doc);
    const Schema& schema = index.schema();

    fieldnorm::FieldNormsWriter norms(schema);
    std::vector<uint32_t> body_lengths, title_lengths;
    for (uint32_t doc = 0; doc < max_doc; ++doc) {
      norms.record(doc, body, static_cast<uint32_t>(docs[doc].body.size()));
      norms.record(doc, title, static_cast<uint32_t>(docs[doc].title.size()));
      // The same lengths are kept for FieldNormReader::for_lengths when the text fields' postings
      // are written.
      body_lengths.push_back(static_cast<uint32_t>(docs[doc].body.size()));
      title_lengths.push_back(static_cast<uint32_t>(docs[doc].title.size()));
    }
    norms.fill_up_to_max_doc(max_doc);
    EXPECT_TRUE(std::move(norms)
                    .serialize(fieldnorm::FieldNormsSerializer(
                                   segment.open_write(SegmentComponent::FieldNorms).value()),
                               max_doc)
                    .has_value());

    auto inverted = postings::InvertedIndexSerializer::open(segment).value();
    write_text_field(*inverted, body, docs, &TestDoc::body, body_lengths);
    write_text_field(*inverted, title, docs, &TestDoc::title, title_lengths);
    {
      // Keying by the id term's value bytes makes std::map hand terms to new_term in increasing
      // byte order, and documents sharing an id end up under one term in increasing doc order.
      std::map<std::vector<uint8_t>, std::vector<DocId>> ids;
      for (uint32_t doc = 0; doc < max_doc; ++doc) {
        Term term = Term::from_field_u64(id, docs[doc].id);
        auto bytes = term.value().value_bytes();
        ids[std::vector<uint8_t>(bytes.begin(), bytes.end())].push_back(doc);
      }
      // The id field is written with a token total of 0 and no field norms; each of its docs gets
      // term frequency 1 and no positions.
      auto field = inverted->new_field(id, 0, std::nullopt).value();
      for (const auto& [key, doc_ids] : ids) {
        EXPECT_TRUE(field.new_term(key, false).has_value());
        for (DocId doc : doc_ids) field.write_doc(doc, 1, {});
        EXPECT_TRUE(field.close_term().has_value());
      }
      EXPECT_TRUE(std::move(field).close().has_value());
    }
    // Closed only after all three fields are written.
    EXPECT_TRUE(std::move(*inverted).close().has_value());

    auto store = store::StoreWriter::create(segment.open_write(SegmentComponent::Store).value(),
                                            store::Compressor::Lz4, 16384, false)
                     .value();
    auto fast = fastfield::FastFieldsWriter::from_schema(schema, index.fast_field_tokenizers())
                    .value();
    for (uint32_t doc = 0; doc < max_doc; ++doc) {
      // The same compact document feeds both the store and the fast fields, so stored and fast id
      // values agree.
      CompactDoc compact = to_compact(docs[doc]);
      EXPECT_TRUE(store.store(compact, schema).has_value());
      fast.add_document(doc, compact);
    }
    EXPECT_TRUE(store.close().has_value());
    WritePtr fast_write = segment.open_write(SegmentComponent::FastFields).value();
    EXPECT_TRUE(fast.serialize(max_doc, std::nullopt, *fast_write).has_value());
    EXPECT_TRUE(std::move(*fast_write).terminate().has_value());
    // The segment is not visible to readers until its meta is passed to publish.
    return segment.meta();
  }

  // Writes a segment of `max_doc` empty documents whose "title" field holds
  // exactly `postings` (term -> (doc, tf) in doc order) with the field
  // lengths `title_lengths`, whatever the term frequencies are: this makes
  // short fields with huge frequencies possible.
  SegmentMeta write_raw_title_segment(
      uint32_t max_doc,
      const std::map<std::string, std::vector<std::pair<DocId, uint32_t>>>& postings,
      const std::vector<uint32_t>& title_lengths) {
    // title_lengths must have at least max_doc entries, since each doc up to max_doc reads one.
    Segment segment = index.new_segment().with_max_doc(max_doc);
    const Schema& schema = index.schema();
    fieldnorm::FieldNormsWriter norms(schema);
    uint64_t total_num_tokens = 0;
    for (uint32_t doc = 0; doc < max_doc; ++doc) {
      norms.record(doc, title, title_lengths[doc]);
      // The token total is the sum of the given lengths, not of the term frequencies: lengths {1,
      // 2} with a term of tf 100 in doc 0 give a total of 3.
      total_num_tokens += title_lengths[doc];
    }
    norms.fill_up_to_max_doc(max_doc);
    EXPECT_TRUE(std::move(norms)
                    .serialize(fieldnorm::FieldNormsSerializer(
                                   segment.open_write(SegmentComponent::FieldNorms).value()),
                               max_doc)
                    .has_value());
    auto inverted = postings::InvertedIndexSerializer::open(segment).value();
    // Only title gets postings in this segment; body and id get none.
    auto serializer = inverted
                          ->new_field(title, total_num_tokens,
                                      fieldnorm::FieldNormReader::for_lengths(title_lengths))
                          .value();
    // Terms come out of the std::map in increasing byte order, and each term's (doc, tf) list is
    // written as given, so it must already be in doc order.
    for (const auto& [term, docs] : postings) {
      EXPECT_TRUE(serializer
                      .new_term(std::span<const uint8_t>(
                                    reinterpret_cast<const uint8_t*>(term.data()), term.size()),
                                true)
                      .has_value());
      // No positions are written, matching title's frequencies-only indexing.
      for (const auto& [doc, tf] : docs) serializer.write_doc(doc, tf, {});
      EXPECT_TRUE(serializer.close_term().has_value());
    }
    EXPECT_TRUE(std::move(serializer).close().has_value());
    EXPECT_TRUE(std::move(*inverted).close().has_value());
    auto store = store::StoreWriter::create(segment.open_write(SegmentComponent::Store).value(),
                                            store::Compressor::Lz4, 16384, false)
                     .value();
    auto fast = fastfield::FastFieldsWriter::from_schema(schema, index.fast_field_tokenizers())
                    .value();
    for (uint32_t doc = 0; doc < max_doc; ++doc) {
      CompactDoc compact;
      // Each document's id value here is its doc id.
      compact.add_u64(id, doc);
      EXPECT_TRUE(store.store(compact, schema).has_value());
      fast.add_document(doc, compact);
    }
    EXPECT_TRUE(store.close().has_value());
    WritePtr fast_write = segment.open_write(SegmentComponent::FastFields).value();
    EXPECT_TRUE(fast.serialize(max_doc, std::nullopt, *fast_write).has_value());
    EXPECT_TRUE(std::move(*fast_write).terminate().has_value());
    return segment.meta();
  }

  // Writes the .del file that leaves `deleted` dead and returns the meta
  // recording it.
  SegmentMeta delete_docs(const SegmentMeta& meta, const std::set<DocId>& deleted,
                          Opstamp opstamp) {
    return write_delete_file(index, meta, deleted, opstamp);
  }

  // Makes `segments` the committed segment list.
  void publish(const std::vector<SegmentMeta>& segments) {
    // Loads the current metas, replaces the segment list and bumps the opstamp before saving it
    // back to the index directory.
    IndexMeta meta = index.load_metas().value();
    meta.segments = segments;
    meta.opstamp += 1;
    ASSERT_TRUE(save_metas(meta, index.directory()).has_value());
  }

  CompactDoc to_compact(const TestDoc& doc) const {
    CompactDoc compact;
    // Tokens are joined with single spaces for the stored text; the postings still use the token
    // lists themselves.
    compact.add_text(body, join(doc.body));
    compact.add_text(title, join(doc.title));
    compact.add_u64(id, doc.id);
    return compact;
  }

  Field body;
  Field title;
  Field id;
  Index index;

 private:
  // An empty list gives an empty string; {"a", "b"} gives "a b".
  static std::string join(const std::vector<std::string>& tokens) {
    std::string text;
    for (const std::string& token : tokens) {
      if (!text.empty()) text += ' ';
      text += token;
    }
    return text;
  }

  // `tokens` picks the body or title list of each document, so one writer serves both text fields.
  void write_text_field(postings::InvertedIndexSerializer& inverted, Field field,
                        const std::vector<TestDoc>& docs,
                        std::vector<std::string> TestDoc::*tokens,
                        const std::vector<uint32_t>& lengths) {
    // term -> doc -> positions
    std::map<std::string, std::map<DocId, std::vector<uint32_t>>> postings;
    uint64_t total_num_tokens = 0;
    for (DocId doc = 0; doc < docs.size(); ++doc) {
      const auto& list = docs[doc].*tokens;
      total_num_tokens += list.size();
      for (uint32_t position = 0; position < list.size(); ++position) {
        // A position is the token's index in its list, so a token repeated in one document gets
        // several positions and its term frequency is their count.
        postings[list[position]][doc].push_back(position);
      }
    }
    // A field with no token in any document gets no postings section at all, so its inverted index
    // on this segment is empty.
    if (postings.empty()) return;
    auto serializer =
        inverted.new_field(field, total_num_tokens, fieldnorm::FieldNormReader::for_lengths(lengths))
            .value();
    std::vector<uint32_t> deltas;
    for (const auto& [term, by_doc] : postings) {
      EXPECT_TRUE(serializer
                      .new_term(std::span<const uint8_t>(
                                    reinterpret_cast<const uint8_t*>(term.data()), term.size()),
                                true)
                      .has_value());
      for (const auto& [doc, positions] : by_doc) {
        deltas.clear();
        // previous restarts at 0 for each document, so the first delta is the absolute position:
        // positions {0, 3, 4} give deltas {0, 3, 1}.
        uint32_t previous = 0;
        for (uint32_t position : positions) {
          deltas.push_back(position - previous);
          previous = position;
        }
        serializer.write_doc(doc, static_cast<uint32_t>(positions.size()), deltas);
      }
      EXPECT_TRUE(serializer.close_term().has_value());
    }
    EXPECT_TRUE(std::move(serializer).close().has_value());
  }
};

}  // namespace morvane::testing
