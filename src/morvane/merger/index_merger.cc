#include "morvane/merger/index_merger.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "morvane/column_index/merge_row_order.h"
#include "morvane/columnar/column_type.h"
#include "morvane/columnar/merge_columnar.h"
#include "morvane/common/log.h"
#include "morvane/merger/small_term.h"
#include "morvane/merger/source_doc_mapping.h"
#include "morvane/fieldnorm/fieldnorms_serializer.h"
#include "morvane/postings/block_segment_postings.h"
#include "morvane/postings/segment_postings.h"
#include "morvane/schema/json_path_writer.h"
#include "morvane/schema/type.h"
#include "morvane/store/store_reader.h"
#include "morvane/termdict/term_merger.h"

namespace morvane::merger {
namespace {

// Whether a JSON field's term key (path, end of path, type code, value)
// belongs to a text leaf.
bool json_key_is_text_leaf(std::span<const uint8_t> key) {
  const auto end_of_path = std::find(key.begin(), key.end(), static_cast<uint8_t>(JSON_END_OF_PATH));
  return end_of_path != key.end() && end_of_path + 1 != key.end() &&
         *(end_of_path + 1) == type_code(Type::Str);
}

spdlog::logger& logger() { return log::get("morvane::merger::index_merger"); }

// Sources whose store has fewer blocks than this are rewritten document by
// document rather than stacked, so that merging many tiny segments does not
// leave a store of many small, badly compressed blocks.
constexpr size_t MIN_NUM_BLOCKS_TO_STACK = 6;

// The component files a merge reads from one source.
constexpr SegmentComponent SOURCE_COMPONENTS[] = {
    SegmentComponent::Postings,   SegmentComponent::Positions, SegmentComponent::FastFields,
    SegmentComponent::FieldNorms, SegmentComponent::Terms,     SegmentComponent::Store,
};

// The column every fast field of the schema is written as, so that a merged
// column keeps the writer's type even when no source holds a value of it.
// JSON fields have no single column and are left to the sources' columns.
std::vector<std::pair<std::string, columnar::ColumnType>> required_fast_columns(
    const Schema& schema) {
  std::vector<std::pair<std::string, columnar::ColumnType>> columns;
  for (const FieldEntry& entry : schema.field_entries()) {
    if (!entry.is_fast()) continue;
    std::optional<columnar::ColumnType> type;
    switch (entry.field_type().tag()) {
      case FieldTypeTag::Str:
      case FieldTypeTag::Facet:
        type = columnar::ColumnType::Str;
        break;
      case FieldTypeTag::U64:
        type = columnar::ColumnType::U64;
        break;
      case FieldTypeTag::I64:
        type = columnar::ColumnType::I64;
        break;
      case FieldTypeTag::F64:
        type = columnar::ColumnType::F64;
        break;
      case FieldTypeTag::Bool:
        type = columnar::ColumnType::Bool;
        break;
      case FieldTypeTag::Date:
        type = columnar::ColumnType::DateTime;
        break;
      case FieldTypeTag::Bytes:
        type = columnar::ColumnType::Bytes;
        break;
      case FieldTypeTag::IpAddr:
        type = columnar::ColumnType::IpAddr;
        break;
      case FieldTypeTag::JsonObject:
        break;
    }
    if (type) columns.emplace_back(entry.name(), *type);
  }
  return columns;
}

}  // namespace

Result<IndexMerger, MorvaneError> IndexMerger::open(const Schema& schema,
                                                    std::vector<Segment> sources) {
  // Every byte a merge copies is checked first, so that damage in one source
  // is reported (naming the file) instead of being carried into the new
  // segment, and nothing is written for a damaged source.
  for (const Segment& segment : sources) {
    const ManagedDirectory& directory = segment.index().directory();
    for (SegmentComponent component : SOURCE_COMPONENTS) {
      MORVANE_TRY(directory.validate_checksum(segment.relative_path(component)));
    }
    if (segment.meta().has_deletes()) {
      MORVANE_TRY(directory.validate_checksum(segment.relative_path(SegmentComponent::Delete)));
    }
  }

  std::vector<std::shared_ptr<const SegmentReader>> readers;
  readers.reserve(sources.size());
  uint64_t live_doc_count = 0;
  for (const Segment& segment : sources) {
    MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const SegmentReader> reader,
                             SegmentReader::open(segment));
    live_doc_count += reader->num_docs();
    readers.push_back(std::move(reader));
  }
  if (live_doc_count >= MAX_MERGED_DOCS) {
    return Err(MorvaneError::InvalidArgument{
        "The segment resulting from this merge would have " + std::to_string(live_doc_count) +
        " docs,which exceeds the limit " + std::to_string(MAX_MERGED_DOCS) + "."});
  }
  return IndexMerger(schema, std::move(sources), std::move(readers), live_doc_count);
}

Result<uint32_t, MorvaneError> IndexMerger::write(indexer::SegmentSerializer serializer) && {
  std::vector<SourceDocMapping> mappings;
  mappings.reserve(readers_.size());
  DocId offset = 0;
  for (const std::shared_ptr<const SegmentReader>& reader : readers_) {
    mappings.emplace_back(*reader, offset);
    offset += reader->num_docs();
  }

  logger().debug("write-fieldnorms");
  MORVANE_TRY(write_fieldnorms(serializer));
  MORVANE_ASSIGN_OR_RETURN(FileSlice fieldnorms_file,
                           serializer.segment().open_read(SegmentComponent::FieldNorms));
  MORVANE_ASSIGN_OR_RETURN(fieldnorm::FieldNormReaders fieldnorm_readers,
                           fieldnorm::FieldNormReaders::open(fieldnorms_file));

  logger().debug("write-postings");
  for (const auto& [field, entry] : schema_.fields()) {
    if (!entry->is_indexed()) continue;
    const auto start = std::chrono::steady_clock::now();
    MORVANE_TRY(write_postings_for_field(field, mappings, fieldnorm_readers,
                                         serializer.postings_serializer()));
    const auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    logger().debug("write-postings-for-field {}: {:.3f} ms", entry->name(), elapsed.count());
  }

  logger().debug("write-storagefields");
  {
    const auto start = std::chrono::steady_clock::now();
    MORVANE_TRY(write_storable_fields(serializer));
    const auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    logger().debug("write-storable-fields: {:.3f} ms", elapsed.count());
  }

  logger().debug("write-fastfields");
  MORVANE_TRY(write_fast_fields(serializer));

  logger().debug("close-serializer");
  MORVANE_TRY(std::move(serializer).close());
  return static_cast<uint32_t>(live_doc_count_);
}

Result<void, MorvaneError> IndexMerger::write_fieldnorms(indexer::SegmentSerializer& serializer) {
  WritePtr write = serializer.extract_fieldnorms_write();
  MORVANE_CHECK(write != nullptr, "assertion failed: the field norms file is written once");
  fieldnorm::FieldNormsSerializer fieldnorms_serializer(std::move(write));
  std::vector<uint8_t> ids;
  ids.reserve(live_doc_count_);
  for (const auto& [field, entry] : schema_.fields()) {
    if (!entry->has_fieldnorms()) continue;
    ids.clear();
    for (const std::shared_ptr<const SegmentReader>& reader : readers_) {
      MORVANE_ASSIGN_OR_RETURN(fieldnorm::FieldNormReader norms,
                               reader->get_fieldnorms_reader(field));
      if (!reader->has_deletes()) {
        for (DocId doc = 0; doc < reader->max_doc(); ++doc) ids.push_back(norms.fieldnorm_id(doc));
        continue;
      }
      for (DocId doc = 0; doc < reader->max_doc(); ++doc) {
        if (!reader->is_deleted(doc)) ids.push_back(norms.fieldnorm_id(doc));
      }
    }
    MORVANE_TRY(fieldnorms_serializer.serialize_field(field, ids));
  }
  MORVANE_TRY(std::move(fieldnorms_serializer).close());
  return Ok();
}

Result<uint64_t, MorvaneError> IndexMerger::estimate_total_num_tokens(Field field) const {
  uint64_t total = 0;
  for (const std::shared_ptr<const SegmentReader>& reader : readers_) {
    MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted_index,
                             reader->inverted_index(field));
    const uint64_t recorded = inverted_index->total_num_tokens();
    if (!reader->has_deletes()) {
      total += recorded;
      continue;
    }
    MORVANE_ASSIGN_OR_RETURN(std::optional<fieldnorm::FieldNormReader> norms,
                             reader->fieldnorm_reader_if_any(field));
    if (norms) {
      // The lengths the norm ids stand for, summed over the live documents.
      for (DocId doc = 0; doc < reader->max_doc(); ++doc) {
        if (!reader->is_deleted(doc)) total += norms->fieldnorm(doc);
      }
      continue;
    }
    if (reader->max_doc() == 0) continue;
    const double ratio =
        static_cast<double>(reader->num_docs()) / static_cast<double>(reader->max_doc());
    total += static_cast<uint64_t>(static_cast<double>(recorded) * ratio);
  }
  return total;
}

Result<void, MorvaneError> IndexMerger::write_postings_for_field(
    Field field, const std::vector<SourceDocMapping>& mappings,
    const fieldnorm::FieldNormReaders& fieldnorm_readers,
    postings::InvertedIndexSerializer& postings_serializer) {
  const FieldEntry& entry = schema_.get_field_entry(field);
  const std::optional<IndexRecordOption> record_option = entry.index_record_option();
  MORVANE_CHECK(record_option.has_value(),
                "Encountered a field that is not supposed to be\n                         "
                "indexed. Have you modified the schema?");

  MORVANE_ASSIGN_OR_RETURN(const uint64_t total_num_tokens, estimate_total_num_tokens(field));
  MORVANE_ASSIGN_OR_RETURN(std::optional<fieldnorm::FieldNormReader> new_norms,
                           fieldnorm_readers.get_field(field));
  MORVANE_ASSIGN_OR_RETURN(
      postings::FieldSerializer field_serializer,
      postings_serializer.new_field(field, total_num_tokens, std::move(new_norms)));

  std::vector<std::shared_ptr<const InvertedIndexReader>> inverted_indexes;
  std::vector<termdict::TermStreamer<>> streamers;
  inverted_indexes.reserve(readers_.size());
  streamers.reserve(readers_.size());
  for (const std::shared_ptr<const SegmentReader>& reader : readers_) {
    MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const InvertedIndexReader> inverted_index,
                             reader->inverted_index(field));
    streamers.push_back(inverted_index->terms().stream());
    inverted_indexes.push_back(std::move(inverted_index));
  }
  termdict::TermMerger merger(std::move(streamers));

  // Per term: the sources holding it with live documents, in order, and
  // each source's postings of the term (one slot per source, reused from
  // term to term so the cursors are not moved around).
  std::vector<size_t> term_sources;
  std::vector<std::optional<postings::SegmentPostings>> postings_of_source(readers_.size());
  std::vector<uint32_t> positions;

  const bool is_json = entry.field_type().tag() == FieldTypeTag::JsonObject;
  const bool with_freqs = has_freq(*record_option);
  SmallTerm small_term;
  // A small term is copied without decoding (small_term.h). JSON fields mix
  // record options within the field and always take the general path.
  auto copy_small_term = [&]() -> bool {
    if (is_json) return false;
    // Documents of sources without deletes all stay: a cheap early refusal.
    uint64_t kept = 0;
    for (const termdict::TermMergerEntry& term_entry : merger.entries()) {
      if (!readers_[term_entry.segment_ord]->has_deletes()) kept += term_entry.term_info.doc_freq;
    }
    if (kept >= SmallTerm::LIMIT) return false;
    small_term.reset(with_freqs, has_positions(*record_option));
    for (const termdict::TermMergerEntry& term_entry : merger.entries()) {
      const SegmentReader& reader = *readers_[term_entry.segment_ord];
      const InvertedIndexReader& inverted_index = *inverted_indexes[term_entry.segment_ord];
      if (inverted_index.record_option() != *record_option) return false;
      Result<std::span<const uint8_t>, IoError> postings =
          inverted_index.raw_postings(term_entry.term_info);
      Result<std::span<const uint8_t>, IoError> positions =
          inverted_index.raw_positions(term_entry.term_info);
      if (!postings || !positions ||
          !small_term.add_source(term_entry.term_info.doc_freq, *postings, *positions,
                                 mappings[term_entry.segment_ord], reader.max_doc())) {
        return false;
      }
    }
    return true;
  };

  while (merger.advance()) {
    if (copy_small_term()) {
      // Every live document of the term is gone: the term is dropped.
      if (small_term.doc_freq() == 0) continue;
      MORVANE_TRY(field_serializer.new_term(merger.key(), with_freqs));
      small_term.write(field_serializer);
      MORVANE_TRY(field_serializer.close_term());
      continue;
    }
    term_sources.clear();
    // In a JSON field only the text leaves are written with the field's
    // record option; the other leaves hold document ids alone. Terms of
    // fewer than 128 documents carry no skip data that would tell, so the
    // key's leaf type decides how the postings are read and rewritten.
    const IndexRecordOption term_option =
        is_json && !json_key_is_text_leaf(merger.key()) ? IndexRecordOption::Basic : *record_option;
    for (const termdict::TermMergerEntry& term_entry : merger.entries()) {
      const SegmentReader& reader = *readers_[term_entry.segment_ord];
      const InvertedIndexReader& inverted_index = *inverted_indexes[term_entry.segment_ord];
      if (reader.has_deletes()) {
        // A source whose documents of the term are all deleted is left out.
        // Only the first live document is looked for: the serializer counts
        // the documents it is given.
        MORVANE_ASSIGN_OR_RETURN(postings::BlockSegmentPostings blocks,
                                 inverted_index.read_block_postings_from_terminfo(
                                     term_entry.term_info, IndexRecordOption::Basic));
        bool any_live = false;
        for (size_t len = blocks.block_len(); len > 0 && !any_live; len = blocks.block_len()) {
          const auto& docs = blocks.docs();
          for (size_t i = 0; i < len && !any_live; ++i) any_live = !reader.is_deleted(docs[i]);
          blocks.advance();
        }
        if (std::optional<IoError> error = blocks.error()) return Err(MorvaneError(*error));
        if (!any_live) continue;
      }
      Result<postings::SegmentPostings, MorvaneError> opened =
          inverted_index.read_postings_from_terminfo(term_entry.term_info, term_option);
      if (!opened) return Err(std::move(opened).error());
      postings_of_source[term_entry.segment_ord].emplace(std::move(*opened));
      term_sources.push_back(term_entry.segment_ord);
    }
    // Every live document of the term is gone: the term is dropped.
    if (term_sources.empty()) continue;

    auto records_freq = [&](size_t ord) {
      return postings_of_source[ord]->block_cursor().freq_reading_option() ==
             postings::FreqReadingOption::ReadFreq;
    };
    const bool has_term_freq = records_freq(term_sources.front());
    for (size_t ord : term_sources) {
      const bool source_has_freq = records_freq(ord);
      if (source_has_freq != has_term_freq) {
        return Err(MorvaneError(
            DataCorruption::comment_only("Term freqs are inconsistent across segments")));
      }
    }

    MORVANE_TRY(field_serializer.new_term(merger.key(), has_term_freq));
    for (size_t ord : term_sources) {
      const SourceDocMapping& mapping = mappings[ord];
      postings::SegmentPostings& postings = *postings_of_source[ord];
      for (DocId doc = postings.doc(); doc != END_DOC; doc = postings.advance()) {
        const DocId new_doc = mapping.new_doc_id(doc);
        if (new_doc == END_DOC) continue;
        if (!has_term_freq) {
          field_serializer.write_doc(new_doc, 0, {});
          continue;
        }
        MORVANE_TRY(postings.positions(positions));
        // Positions are written as gaps from the previous one.
        uint32_t previous = 0;
        for (uint32_t& position : positions) {
          const uint32_t delta = position - previous;
          previous = position;
          position = delta;
        }
        field_serializer.write_doc(new_doc, postings.term_freq(), positions);
      }
      if (std::optional<IoError> error = postings.error()) return Err(MorvaneError(*error));
    }
    MORVANE_TRY(field_serializer.close_term());
  }
  if (const std::optional<IoError>& error = merger.error()) return Err(MorvaneError(*error));
  MORVANE_TRY(std::move(field_serializer).close());
  return Ok();
}

Result<void, MorvaneError> IndexMerger::write_storable_fields(
    indexer::SegmentSerializer& serializer) {
  const store::Compressor compressor = serializer.segment().index().settings().docstore_compression;
  store::StoreWriter& store_writer = serializer.store_writer();
  for (const std::shared_ptr<const SegmentReader>& reader : readers_) {
    MORVANE_ASSIGN_OR_RETURN(store::StoreReader store, reader->get_store_reader(1));
    // Counting stops at one block past the threshold: only "enough" matters.
    size_t num_blocks = 0;
    store::CheckpointCursor checkpoints = store.block_checkpoints();
    while (num_blocks <= MIN_NUM_BLOCKS_TO_STACK) {
      MORVANE_ASSIGN_OR_RETURN(std::optional<store::Checkpoint> checkpoint, checkpoints.next());
      if (!checkpoint) break;
      ++num_blocks;
    }
    const bool stack = !reader->has_deletes() && num_blocks >= MIN_NUM_BLOCKS_TO_STACK &&
                       store.decompressor().compressor() == compressor;
    if (stack) {
      MORVANE_TRY(store_writer.stack(store));
      continue;
    }
    store::AliveSet alive;
    if (reader->alive_bitset()) alive = &reader->alive_bitset()->bitset();
    store::StoreDocIterator docs = store.iter_raw(alive);
    while (true) {
      MORVANE_ASSIGN_OR_RETURN(std::optional<store::StoreDocIterator::StoredDoc> doc, docs.next());
      if (!doc) break;
      MORVANE_TRY(store_writer.store_bytes(doc->bytes.as_slice()));
    }
  }
  return Ok();
}

Result<void, MorvaneError> IndexMerger::write_fast_fields(indexer::SegmentSerializer& serializer) {
  std::vector<columnar::ColumnarReader> columnars;
  columnars.reserve(readers_.size());
  bool any_deletes = false;
  std::vector<RowId> num_rows;
  for (const std::shared_ptr<const SegmentReader>& reader : readers_) {
    columnars.push_back(reader->fast_fields().columnar());
    num_rows.push_back(reader->max_doc());
    any_deletes = any_deletes || reader->has_deletes();
  }
  std::optional<columnar::MergeRowOrder> order;
  if (!any_deletes) {
    order.emplace(columnar::StackMergeOrder::stack(num_rows));
  } else {
    // Deleted rows are dropped: the new rows are listed one by one, still
    // in stacking order.
    columnar::ShuffleMergeOrder shuffle;
    shuffle.new_row_id_to_old_row_id.reserve(live_doc_count_);
    for (uint32_t ord = 0; ord < readers_.size(); ++ord) {
      const SegmentReader& reader = *readers_[ord];
      for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
        if (!reader.is_deleted(doc)) shuffle.new_row_id_to_old_row_id.push_back({ord, doc});
      }
    }
    order.emplace(std::move(shuffle));
  }
  MORVANE_TRY(columnar::merge_columnar(columnars, required_fast_columns(schema_), *order,
                                       serializer.fast_field_write()));
  MORVANE_TRY(serializer.close_fast_fields());
  return Ok();
}

}  // namespace morvane::merger
