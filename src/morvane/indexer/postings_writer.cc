#include "morvane/indexer/postings_writer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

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

// One term of the term index, with its sort key, in 16 bytes: a segment
// holds hundreds of thousands of terms and this array is the largest
// allocation of its serialization.
struct TermEntry {
  // The first 8 value bytes, big-endian, zero-padded: most comparisons end
  // here.
  uint64_t prefix;
  // The term index entry: u16 key length, key bytes, then the recorder.
  Addr entry;
  // Rank of the term's (field, ordered JSON path id) among those of the
  // segment: terms sort by group, then by value.
  uint32_t group;
};
static_assert(sizeof(TermEntry) == 16);

uint64_t value_prefix(const uint8_t* value, size_t len) {
  uint8_t buf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(buf, value, std::min<size_t>(len, 8));
  uint64_t prefix = 0;
  for (uint8_t byte : buf) prefix = (prefix << 8) | byte;
  return prefix;
}

// A term index entry read back from the arena: its key (header, JSON path
// id, value) and the address of its recorder right after it.
struct TermKey {
  std::span<const uint8_t> key;
  Addr recorder;
};

TermKey read_term_key(const MemoryArena& arena, Addr entry) {
  const uint16_t key_len = arena.read<uint16_t>(entry);
  return TermKey{std::span<const uint8_t>(arena.ptr(entry + 2), key_len),
                 static_cast<Addr>(entry + 2 + key_len)};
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
    IndexingContext ctx, std::span<const PostingsWriter> writers, const Schema& schema,
    const std::vector<std::optional<fieldnorm::FieldNormReader>>& fieldnorm_readers,
    postings::InvertedIndexSerializer& serializer) {
  const MemoryArena& arena = ctx.arena;
  const std::vector<uint32_t> ordered_path_ids =
      ctx.path_to_unordered_id.unordered_id_to_ordered_id();

  std::vector<bool> json_fields(writers.size());
  bool any_json_field = false;
  for (uint32_t field_id = 0; field_id < writers.size(); ++field_id) {
    const PostingsWriter& w = writers[field_id];
    json_fields[field_id] = std::holds_alternative<JsonPostingsWriter<DocIdRecorder>>(w) ||
                            std::holds_alternative<JsonPostingsWriter<TermFrequencyRecorder>>(w) ||
                            std::holds_alternative<JsonPostingsWriter<TfAndPositionRecorder>>(w);
    any_json_field = any_json_field || json_fields[field_id];
  }
  // A key's group, (field << 32 | ordered path id) with path id 0 outside
  // JSON fields, and the offset of its value.
  auto group_of = [&](std::span<const uint8_t> key) -> std::pair<uint64_t, size_t> {
    MORVANE_CHECK(key.size() >= Term::HEADER_LEN, "assertion failed: term key has a header");
    const uint32_t field = load_u32_be(key.data());
    MORVANE_CHECK(field < writers.size(), "assertion failed: term of a field in the schema");
    if (!json_fields[field]) return {uint64_t{field} << 32, Term::HEADER_LEN};
    MORVANE_CHECK(key.size() >= JSON_LEAF_OFFSET + 1, "assertion failed: json key has a path id");
    const uint32_t path = ordered_path_ids[load_u32_be(key.data() + JSON_PATH_ID_OFFSET)];
    return {uint64_t{field} << 32 | path, JSON_LEAF_OFFSET};
  };
  auto value_of = [&](Addr entry) {
    const std::span<const uint8_t> key = read_term_key(arena, entry).key;
    return key.subspan(group_of(key).second);
  };

  // The groups of the segment, sorted: entries hold their ranks, which keeps
  // them small and their comparison short. Only JSON fields need a pass
  // over the keys to find theirs.
  std::vector<uint64_t> groups;
  for (uint32_t field_id = 0; field_id < writers.size(); ++field_id) {
    if (!json_fields[field_id]) groups.push_back(uint64_t{field_id} << 32);
  }
  std::vector<TermEntry> terms;
  {
    // The table is only needed to list the terms: its slots are freed before
    // the long part of the serialization.
    const stacker::SharedArenaHashMap term_index = std::move(ctx.term_index);
    if (any_json_field) {
      std::unordered_set<uint64_t> json_groups;
      term_index.for_each(arena, [&](std::span<const uint8_t> key, Addr) {
        const uint64_t group = group_of(key).first;
        if (json_fields[group >> 32]) json_groups.insert(group);
      });
      groups.insert(groups.end(), json_groups.begin(), json_groups.end());
    }
    std::sort(groups.begin(), groups.end());
    auto group_rank = [&](uint64_t group) {
      return static_cast<uint32_t>(std::lower_bound(groups.begin(), groups.end(), group) -
                                   groups.begin());
    };

    terms.reserve(term_index.len());
    term_index.for_each(arena, [&](std::span<const uint8_t> key, Addr recorder) {
      const auto [group, value_offset] = group_of(key);
      terms.push_back(TermEntry{value_prefix(key.data() + value_offset, key.size() - value_offset),
                                static_cast<Addr>(recorder - key.size() - 2), group_rank(group)});
    });
  }
  // Through a lambda, so that the comparison is inlined into the sort. Only
  // values sharing their first 8 bytes are read back from the arena.
  std::sort(terms.begin(), terms.end(), [&](const TermEntry& a, const TermEntry& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const std::span<const uint8_t> x = value_of(a.entry);
    const std::span<const uint8_t> y = value_of(b.entry);
    const size_t common = std::min(x.size(), y.size());
    if (common > 8) {
      const int cmp = std::memcmp(x.data() + 8, y.data() + 8, common - 8);
      if (cmp != 0) return cmp < 0;
    }
    return x.size() < y.size();
  });

  // Ordered path id to path bytes.
  std::vector<const std::string*> ordered_paths(ordered_path_ids.size());
  for (uint32_t unordered = 0; unordered < ordered_path_ids.size(); ++unordered) {
    ordered_paths[ordered_path_ids[unordered]] = &ctx.path_to_unordered_id.path(unordered);
  }

  ReplayBuffers buffers;
  std::vector<uint8_t> json_term;
  size_t begin = 0;
  while (begin < terms.size()) {
    const uint32_t group = terms[begin].group;
    const uint32_t field_id = static_cast<uint32_t>(groups[group] >> 32);
    size_t end = begin;
    while (end < terms.size() && groups[terms[end].group] >> 32 == field_id) ++end;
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
              const TermKey term = read_term_key(arena, terms[i].entry);
              MORVANE_TRY(write_recorder_at<typename W::Recorder>(
                  term.recorder, term.key.subspan(Term::HEADER_LEN), arena, buffers,
                  field_serializer));
            }
            return Ok();
          } else {
            for (size_t i = begin; i < end; ++i) {
              const TermKey term = read_term_key(arena, terms[i].entry);
              const std::span<const uint8_t> value = term.key.subspan(JSON_LEAF_OFFSET);
              const uint32_t ordered_path_id = static_cast<uint32_t>(groups[terms[i].group]);
              // On disk: path bytes, end of path, type code, value.
              const std::string& path = *ordered_paths[ordered_path_id];
              json_term.assign(path.begin(), path.end());
              json_term.push_back(static_cast<uint8_t>(JSON_END_OF_PATH));
              json_term.insert(json_term.end(), value.begin(), value.end());
              const std::span<const uint8_t> bytes(json_term);
              if (value[0] == type_code(Type::Str)) {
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
