// Helpers of the writer tests: a small schema with a unique u64 "id" and a
// shared u64 "group", documents over it, term weights for deletes, and the
// ids alive in a segment or in the last commit of an index.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "morvane/directory/ram_directory.h"
#include "morvane/index/index.h"
#include "morvane/index/segment.h"
#include "morvane/query/enable_scoring.h"
#include "morvane/query/term_query.h"
#include "morvane/reader/segment_reader.h"
#include "morvane/schema/document/compact_doc.h"
#include "morvane/schema/schema.h"
#include "morvane/store/store_reader.h"

namespace morvane::writer::testing {

struct IdSchema {
  Schema schema;
  Field id;
  Field group;
  Field body;
  Field stored_only;  // stored, not indexed
};

inline IdSchema make_id_schema() {
  SchemaBuilder builder;
  NumericOptions id_options;
  id_options.set_indexed().set_stored().set_fast();
  NumericOptions group_options;
  group_options.set_indexed();
  TextOptions body_options;
  body_options.set_indexing_options(TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
  IdSchema out;
  out.id = builder.add_u64_field("id", id_options).value();
  out.group = builder.add_u64_field("group", group_options).value();
  out.body = builder.add_text_field("body", body_options).value();
  NumericOptions stored_options;
  stored_options.set_stored();
  out.stored_only = builder.add_u64_field("stored_only", stored_options).value();
  out.schema = std::move(builder).build().value();
  return out;
}

inline CompactDoc make_doc(const IdSchema& s, uint64_t id, uint64_t group) {
  CompactDoc doc;
  doc.add_u64(s.id, id);
  doc.add_u64(s.group, group);
  doc.add_text(s.body, "word" + std::to_string(id % 7) + " common text");
  return doc;
}

inline std::shared_ptr<const query::Weight> term_weight(const Schema& schema, const Term& term) {
  auto weight = query::TermQuery(term, IndexRecordOption::Basic)
                    .weight(query::EnableScoring::disabled_from_schema(schema));
  EXPECT_TRUE(weight.has_value()) << weight.error().to_string();
  return std::shared_ptr<const query::Weight>(std::move(weight).value());
}

// The stored ids of the alive documents of `segment`, in doc order.
inline std::vector<uint64_t> alive_ids(const Segment& segment, Field id) {
  std::vector<uint64_t> ids;
  auto reader = SegmentReader::open(segment);
  EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
  if (!reader) return ids;
  auto column = (*reader)->fast_fields().u64(segment.schema().get_field_name(id));
  EXPECT_TRUE(column.has_value() && column->has_value());
  if (!column || !*column) return ids;
  for (DocId doc : (*reader)->doc_ids_alive()) ids.push_back((*column)->first(doc).value_or(~0ull));
  return ids;
}

// The ids of the alive documents of the last commit of `index`, sorted.
inline std::vector<uint64_t> committed_ids(const Index& index, Field id) {
  std::vector<uint64_t> out;
  auto meta = index.load_metas();
  EXPECT_TRUE(meta.has_value()) << meta.error().to_string();
  if (!meta) return out;
  for (const SegmentMeta& segment : meta->segments) {
    for (uint64_t value : alive_ids(index.segment(segment), id)) out.push_back(value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace morvane::writer::testing
