#include "morvane/indexer/postings_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "morvane/common/check.h"
#include "morvane/schema/json_path_writer.h"

namespace morvane::indexer {
namespace {

using stacker::Addr;

// Offset of the JSON path id in a key, and of the leaf's type code.
constexpr size_t JSON_PATH_ID_OFFSET = Term::HEADER_LEN;
constexpr size_t JSON_LEAF_OFFSET = Term::HEADER_LEN + 4;

uint32_t load_u32_be(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// One term of the term index, with its sort key.
struct TermEntry {
  uint32_t field;
  uint32_t ordered_path_id;
  // The first 8 value bytes, big-endian, zero-padded: most comparisons end
  // here.
  uint64_t prefix;
  const uint8_t* value;
  uint32_t value_len;
  Addr recorder;
};

uint64_t value_prefix(const uint8_t* value, size_t len) {
  uint8_t buf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(buf, value, std::min<size_t>(len, 8));
  uint64_t prefix = 0;
  for (uint8_t byte : buf) prefix = (prefix << 8) | byte;
  return prefix;
}

bool term_less(const TermEntry& a, const TermEntry& b) {
  if (a.field != b.field) return a.field < b.field;
  if (a.ordered_path_id != b.ordered_path_id) return a.ordered_path_id < b.ordered_path_id;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  const size_t common = std::min(a.value_len, b.value_len);
  if (common > 8) {
    const int cmp = std::memcmp(a.value + 8, b.value + 8, common - 8);
    if (cmp != 0) return cmp < 0;
  }
  return a.value_len < b.value_len;
}

// The JSON fields and their leaf layout tell which recorder a key holds.
template <class R>
IoResult write_term(const R& recorder, std::span<const uint8_t> term_bytes, const MemoryArena& arena,
                    ReplayBuffers& buffers, postings::FieldSerializer& field_serializer) {
  MORVANE_TRY(field_serializer.new_term(term_bytes, R::HAS_TERM_FREQ));
  recorder.replay(arena, buffers,
                  [&](DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas) {
                    field_serializer.write_doc(doc, term_freq, position_deltas);
                  });
  return field_serializer.close_term();
}

template <class R>
IoResult write_recorder_at(Addr addr, std::span<const uint8_t> term_bytes,
                           const MemoryArena& arena, ReplayBuffers& buffers,
                           postings::FieldSerializer& field_serializer) {
  return write_term(arena.read<R>(addr), term_bytes, arena, buffers, field_serializer);
}

}  // namespace

PostingsWriter make_postings_writer(const FieldEntry& entry) {
  if (!entry.is_indexed()) return std::monostate{};
  const FieldType& type = entry.field_type();
  const IndexRecordOption record =
      entry.index_record_option().value_or(IndexRecordOption::Basic);
  if (type.text_options() != nullptr) {
    switch (record) {
      case IndexRecordOption::Basic: return SpecializedPostingsWriter<DocIdRecorder>();
      case IndexRecordOption::WithFreqs: return SpecializedPostingsWriter<TermFrequencyRecorder>();
      case IndexRecordOption::WithFreqsAndPositions:
        return SpecializedPostingsWriter<TfAndPositionRecorder>();
    }
  }
  if (type.json_object_options() != nullptr) {
    switch (record) {
      case IndexRecordOption::Basic: return JsonPostingsWriter<DocIdRecorder>();
      case IndexRecordOption::WithFreqs: return JsonPostingsWriter<TermFrequencyRecorder>();
      case IndexRecordOption::WithFreqsAndPositions:
        return JsonPostingsWriter<TfAndPositionRecorder>();
    }
  }
  return SpecializedPostingsWriter<DocIdRecorder>();
}

uint64_t total_num_tokens(const PostingsWriter& writer) {
  return std::visit(
      [](const auto& w) -> uint64_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(w)>, std::monostate>) {
          return 0;
        } else {
          return w.total_num_tokens();
        }
      },
      writer);
}

Result<void, MorvaneError> serialize_postings(
    const IndexingContext& ctx, std::span<const PostingsWriter> writers, const Schema& schema,
    const std::vector<std::optional<fieldnorm::FieldNormReader>>& fieldnorm_readers,
    postings::InvertedIndexSerializer& serializer) {
  const MemoryArena& arena = ctx.arena;
  const std::vector<uint32_t> ordered_path_ids =
      ctx.path_to_unordered_id.unordered_id_to_ordered_id();

  auto is_json_field = [&](uint32_t field_id) {
    return field_id < writers.size() &&
           (std::holds_alternative<JsonPostingsWriter<DocIdRecorder>>(writers[field_id]) ||
            std::holds_alternative<JsonPostingsWriter<TermFrequencyRecorder>>(writers[field_id]) ||
            std::holds_alternative<JsonPostingsWriter<TfAndPositionRecorder>>(writers[field_id]));
  };

  std::vector<TermEntry> terms;
  terms.reserve(ctx.term_index.len());
  ctx.term_index.for_each(arena, [&](std::span<const uint8_t> key, Addr recorder) {
    MORVANE_CHECK(key.size() >= Term::HEADER_LEN, "assertion failed: term key has a header");
    TermEntry entry{};
    entry.field = load_u32_be(key.data());
    entry.recorder = recorder;
    size_t value_offset = Term::HEADER_LEN;
    if (is_json_field(entry.field)) {
      MORVANE_CHECK(key.size() >= JSON_LEAF_OFFSET + 1, "assertion failed: json key has a path id");
      entry.ordered_path_id = ordered_path_ids[load_u32_be(key.data() + JSON_PATH_ID_OFFSET)];
      value_offset = JSON_LEAF_OFFSET;
    }
    entry.value = key.data() + value_offset;
    entry.value_len = static_cast<uint32_t>(key.size() - value_offset);
    entry.prefix = value_prefix(entry.value, entry.value_len);
    terms.push_back(entry);
  });
  // Through a lambda, so that the comparison is inlined into the sort.
  std::sort(terms.begin(), terms.end(),
            [](const TermEntry& a, const TermEntry& b) { return term_less(a, b); });

  // Ordered path id to path bytes.
  std::vector<const std::string*> ordered_paths(ordered_path_ids.size());
  for (uint32_t unordered = 0; unordered < ordered_path_ids.size(); ++unordered) {
    ordered_paths[ordered_path_ids[unordered]] = &ctx.path_to_unordered_id.path(unordered);
  }

  ReplayBuffers buffers;
  std::vector<uint8_t> json_term;
  size_t begin = 0;
  while (begin < terms.size()) {
    const uint32_t field_id = terms[begin].field;
    size_t end = begin;
    while (end < terms.size() && terms[end].field == field_id) ++end;
    MORVANE_CHECK(field_id < writers.size(), "assertion failed: term of a field in the schema");
    const Field field(field_id);
    const PostingsWriter& writer = writers[field_id];
    std::optional<fieldnorm::FieldNormReader> norms;
    if (schema.get_field_entry(field).has_fieldnorms() && field_id < fieldnorm_readers.size()) {
      norms = fieldnorm_readers[field_id];
    }
    MORVANE_ASSIGN_OR_RETURN(postings::FieldSerializer field_serializer,
                             serializer.new_field(field, total_num_tokens(writer), norms));

    Result<void, MorvaneError> written = std::visit(
        [&](const auto& w) -> Result<void, MorvaneError> {
          using W = std::decay_t<decltype(w)>;
          if constexpr (std::is_same_v<W, std::monostate>) {
            MORVANE_CHECK(false, "assertion failed: terms of a field that is not indexed");
            return Ok();
          } else if constexpr (requires { typename W::Recorder; }) {
            for (size_t i = begin; i < end; ++i) {
              const TermEntry& term = terms[i];
              MORVANE_TRY(write_recorder_at<typename W::Recorder>(
                  term.recorder, std::span<const uint8_t>(term.value, term.value_len), arena,
                  buffers, field_serializer));
            }
            return Ok();
          } else {
            for (size_t i = begin; i < end; ++i) {
              const TermEntry& term = terms[i];
              // On disk: path bytes, end of path, type code, value.
              const std::string& path = *ordered_paths[term.ordered_path_id];
              json_term.assign(path.begin(), path.end());
              json_term.push_back(static_cast<uint8_t>(JSON_END_OF_PATH));
              json_term.insert(json_term.end(), term.value, term.value + term.value_len);
              const std::span<const uint8_t> bytes(json_term);
              if (term.value[0] == type_code(Type::Str)) {
                MORVANE_TRY(write_recorder_at<typename W::TextRecorder>(
                    term.recorder, bytes, arena, buffers, field_serializer));
              } else {
                MORVANE_TRY(write_recorder_at<DocIdRecorder>(term.recorder, bytes, arena, buffers,
                                                             field_serializer));
              }
            }
            return Ok();
          }
        },
        writer);
    MORVANE_TRY(std::move(written));
    MORVANE_TRY(std::move(field_serializer).close());
    begin = end;
  }
  return Ok();
}

}  // namespace morvane::indexer
