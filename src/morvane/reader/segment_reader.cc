/*
 * Opens one segment's component files into a read-only SegmentReader and serves per-field inverted
 * index readers from a lazily filled cache. open_with_custom_alive_set fills a reader built
 * through the private constructor: composite files, store slice, fast field and field norm
 * readers, then the alive set from the segment's .del file combined with any custom set, and
 * finally the document counts. inverted_index first looks in the cache under a shared lock; on a
 * miss it checks the schema, reads the field's term dictionary, postings and positions sections,
 * strips the postings header and inserts the result under an exclusive lock.
 */
#include "morvane/reader/segment_reader.h"

#include <mutex>

#include "morvane/common/debug_text.h"
#include "morvane/common/little_endian.h"
#include "morvane/common/log.h"

namespace morvane {

namespace {

// Logger name used for the warning about fields that are not indexed.
constexpr std::string_view LOG_TARGET = "morvane::reader::segment_reader";

// Length of the u64 total_num_tokens header of a field's postings section.
constexpr size_t TOTAL_NUM_TOKENS_LEN = 8;

}  // namespace

Result<std::shared_ptr<const SegmentReader>, MorvaneError> SegmentReader::open(
    const Segment& segment) {
  return open_with_custom_alive_set(segment, std::nullopt);
}

Result<std::shared_ptr<const SegmentReader>, MorvaneError> SegmentReader::open_with_custom_alive_set(
    const Segment& segment, std::optional<AliveBitSet> custom_alive) {
  // make_shared needs a public constructor; the reader is built in place.
  std::shared_ptr<SegmentReader> reader(new SegmentReader());
  reader->schema_ = segment.schema();

  MORVANE_ASSIGN_OR_RETURN(FileSlice termdict_file, segment.open_read(SegmentComponent::Terms));
  MORVANE_ASSIGN_OR_RETURN(reader->termdict_composite_, CompositeFile::open(termdict_file));

  MORVANE_ASSIGN_OR_RETURN(reader->store_file_, segment.open_read(SegmentComponent::Store));

  MORVANE_ASSIGN_OR_RETURN(FileSlice postings_file, segment.open_read(SegmentComponent::Postings));
  MORVANE_ASSIGN_OR_RETURN(reader->postings_composite_, CompositeFile::open(postings_file));

  // A .pos file that cannot be opened leaves positions_composite_ empty, but one that opens and
  // fails to parse is an error.
  if (Result<FileSlice, OpenReadError> positions_file =
          segment.open_read(SegmentComponent::Positions)) {
    MORVANE_ASSIGN_OR_RETURN(reader->positions_composite_, CompositeFile::open(*positions_file));
  }

  MORVANE_ASSIGN_OR_RETURN(FileSlice fast_file, segment.open_read(SegmentComponent::FastFields));
  MORVANE_ASSIGN_OR_RETURN(fastfield::FastFieldReaders fast_fields,
                           fastfield::FastFieldReaders::open(fast_file, segment.schema()));
  reader->fast_fields_.emplace(std::move(fast_fields));

  MORVANE_ASSIGN_OR_RETURN(FileSlice norms_file, segment.open_read(SegmentComponent::FieldNorms));
  MORVANE_ASSIGN_OR_RETURN(fieldnorm::FieldNormReaders norms,
                           fieldnorm::FieldNormReaders::open(norms_file));
  reader->fieldnorm_readers_.emplace(std::move(norms));

  const SegmentMeta& meta = segment.meta();
  std::optional<AliveBitSet> alive;
  // The .del file is read only when the meta records deletes; otherwise there is no alive set of
  // the segment's own.
  if (meta.has_deletes()) {
    MORVANE_ASSIGN_OR_RETURN(FileSlice delete_file, segment.open_read(SegmentComponent::Delete));
    MORVANE_ASSIGN_OR_RETURN(OwnedBytes delete_bytes, delete_file.read_bytes());
    MORVANE_ASSIGN_OR_RETURN(AliveBitSet segment_alive,
                             AliveBitSet::open(std::move(delete_bytes), meta.max_doc()));
    alive.emplace(std::move(segment_alive));
  }
  if (custom_alive) {
    // With both sets, a document stays alive only if both keep it; without segment deletes the
    // custom set is used as is.
    alive = alive ? AliveBitSet::intersect(*alive, *custom_alive) : std::move(*custom_alive);
  }

  reader->max_doc_ = meta.max_doc();
  // Without any alive set every document is alive; for example max_doc 8, two deaths in .del and
  // one different death in the custom set give num_docs 5.
  reader->num_docs_ = alive ? alive->num_alive_docs() : meta.max_doc();
  reader->alive_bitset_ = std::move(alive);
  reader->segment_id_ = meta.id();
  reader->delete_opstamp_ = meta.delete_opstamp();
  return std::shared_ptr<const SegmentReader>(std::move(reader));
}

std::vector<DocId> SegmentReader::doc_ids_alive() const {
  std::vector<DocId> docs;
  docs.reserve(num_docs_);
  // Scans all max_doc ids; is_deleted is false for each id when there is no alive set.
  for (DocId doc = 0; doc < max_doc_; ++doc) {
    if (!is_deleted(doc)) docs.push_back(doc);
  }
  return docs;
}

Result<fieldnorm::FieldNormReader, MorvaneError> SegmentReader::get_fieldnorms_reader(
    Field field) const {
  MORVANE_ASSIGN_OR_RETURN(std::optional<fieldnorm::FieldNormReader> reader,
                           fieldnorm_readers_->get_field(field));
  if (!reader) {
    // A field absent from the schema is named by its numeric field id in the message.
    const std::string name =
        schema_.has_field(field) ? schema_.get_field_name(field) : std::to_string(field.field_id());
    return Err(MorvaneError(MorvaneError::SchemaError{
        "Field norm not found for field " + debug_quote(name) +
        ". Was the field set to record norm during indexing?"}));
  }
  return std::move(*reader);
}

Result<store::StoreReader, MorvaneError> SegmentReader::get_store_reader(size_t cache_num_blocks) const {
  MORVANE_ASSIGN_OR_RETURN(store::StoreReader reader, store::StoreReader::open(store_file_, cache_num_blocks));
  return reader;
}

Result<std::shared_ptr<const InvertedIndexReader>, MorvaneError> SegmentReader::inverted_index(
    Field field) const {
  {
    // Fast path: concurrent readers share the lock. Two threads that miss together may each build
    // the field's reader; the later insert overwrites the earlier one and both results are usable.
    std::shared_lock lock(cache_mu_);
    if (auto found = cache_.find(field); found != cache_.end()) return found->second;
  }
  if (!schema_.has_field(field)) {
    return Err(MorvaneError(MorvaneError::FieldNotFound{std::to_string(field.field_id())}));
  }
  const FieldEntry& entry = schema_.get_field_entry(field);
  const std::optional<IndexRecordOption> record_option = entry.index_record_option();
  if (!record_option) {
    log::get(LOG_TARGET).warn("Field {} does not seem indexed.", debug_quote(entry.name()));
    // Not cached, so the warning is logged again on each call for such a field.
    return InvertedIndexReader::empty(IndexRecordOption::Basic);
  }
  std::optional<FileSlice> postings_section = postings_composite_.open_read(field.field_id());
  // A field with no postings section in this segment gets an empty reader with its own record
  // option, also not cached.
  if (!postings_section) return InvertedIndexReader::empty(*record_option);

  std::optional<FileSlice> termdict_section = termdict_composite_.open_read(field.field_id());
  if (!termdict_section) {
    return Err(MorvaneError(DataCorruption::comment_only(
        "Failed to open field " + debug_quote(entry.name()) +
        "'s term dictionary in the composite file. Has the schema been modified?")));
  }
  // Any field that has postings also needs a positions section, whatever its record option; with
  // an empty positions composite this fails for every such field.
  std::optional<FileSlice> positions_section = positions_composite_.open_read(field.field_id());
  if (!positions_section) {
    return Err(MorvaneError(DataCorruption::comment_only(
        "Failed to open field " + debug_quote(entry.name()) +
        "'s positions in the composite file. Has the schema been modified?")));
  }

  MORVANE_ASSIGN_OR_RETURN(termdict::TermDictionary termdict,
                           termdict::TermDictionary::open(*termdict_section));
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes postings_bytes, postings_section->read_bytes());
  // The section must hold at least the 8-byte token-count header.
  if (postings_bytes.len() < TOTAL_NUM_TOKENS_LEN) {
    return Err(MorvaneError(IoError::unexpected_eof()));
  }
  // The first 8 bytes are the field's total token count, little-endian.
  const uint64_t total_num_tokens = load_u64_le(postings_bytes.data());
  MORVANE_ASSIGN_OR_RETURN(OwnedBytes positions_bytes, positions_section->read_bytes());

  // The postings handed on start just past the header.
  auto reader = std::make_shared<const InvertedIndexReader>(
      std::move(termdict), postings_bytes.slice({TOTAL_NUM_TOKENS_LEN, postings_bytes.len()}),
      std::move(positions_bytes), *record_option, total_num_tokens);
  std::unique_lock lock(cache_mu_);
  cache_[field] = reader;
  return std::shared_ptr<const InvertedIndexReader>(std::move(reader));
}

}  // namespace morvane
