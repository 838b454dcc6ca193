// The per-field postings writers of a segment writer. Each counts its
// field's tokens (total_num_tokens) and subscribes terms into the shared term
// index with the recorder its field calls for:
//
//   text, record Basic / WithFreqs / WithFreqsAndPositions
//       SpecializedPostingsWriter<DocIdRecorder / TermFrequencyRecorder /
//                                 TfAndPositionRecorder>
//   JSON object   JsonPostingsWriter<recorder of its text record option>:
//                 text leaves with that recorder, other leaves DocIdRecorder
//   every other indexed field   SpecializedPostingsWriter<DocIdRecorder>
//
// The recorder type is a template parameter: the segment writer picks the
// writer once per field and document, and the per-token path has no virtual
// call. serialize_postings writes every field's terms in order through the
// InvertedIndexSerializer. Single-threaded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "morvane/common/result.h"
#include "morvane/error/morvane_error.h"
#include "morvane/fieldnorm/fieldnorm_reader.h"
#include "morvane/indexer/indexing_context.h"
#include "morvane/indexer/indexing_position.h"
#include "morvane/indexer/recorder.h"
#include "morvane/common/doc_id.h"
#include "morvane/postings/inverted_index_serializer.h"
#include "morvane/schema/field_entry.h"
#include "morvane/schema/schema.h"
#include "morvane/schema/term.h"
#include "morvane/tokenizer_api/token_length_limit.h"
#include "morvane/tokenizer_api/token_stream.h"

namespace morvane::indexer {

template <class R>
class SpecializedPostingsWriter {
 public:
  using Recorder = R;

  // Records one occurrence of `term` (a complete key) in `doc` at `position`
  // and counts one token. Requires: docs never decrease.
  void subscribe(DocId doc, uint32_t position, std::span<const uint8_t> term,
                 IndexingContext& ctx) {
    ++total_num_tokens_;
    record(ctx.term_index.get_or_create(term, sizeof(R), ctx.arena), doc, position, ctx.arena);
  }

  // Subscribes every token of `stream` as `term`'s first `prefix_len` value
  // bytes (after the header) followed by the token text, at position
  // end_position + token position. Tokens longer than MAX_TOKEN_LEN are
  // dropped (with a warning). Afterwards end_position is past the value's
  // last token plus a gap of one. `term`'s bytes after the prefix are left
  // as they were.
  void index_text(DocId doc, TokenStream& stream, const Term& term, size_t prefix_len,
                  IndexingPosition& indexing_position, IndexingContext& ctx) {
    const std::span<const uint8_t> prefix =
        term.serialized_term().first(Term::HEADER_LEN + prefix_len);
    TokenBatch& batch = ctx.token_batch;
    batch.clear();
    const uint32_t start = indexing_position.end_position;
    uint32_t end = start;
    uint32_t num_tokens = 0;
    while (stream.advance()) {
      const Token& token = stream.token();
      if (!accept_token_length(token.text.size())) [[unlikely]]
        continue;
      const uint32_t position = start + static_cast<uint32_t>(token.position);
      end = std::max(end, position + static_cast<uint32_t>(token.position_length));
      // The key is built in place after the previous one: no allocation once
      // the buffer has grown.
      const size_t offset = batch.keys.size();
      batch.keys.insert(batch.keys.end(), prefix.begin(), prefix.end());
      batch.keys.insert(batch.keys.end(), token.text.begin(), token.text.end());
      const size_t key_len = std::min(batch.keys.size() - offset, stacker::MAX_KEY_LEN);
      const uint32_t hash = stacker::murmurhash2(batch.keys.data() + offset, key_len);
      ctx.term_index.prefetch_slot(hash);
      batch.tokens.push_back(TokenBatch::Pending{static_cast<uint32_t>(offset),
                                                 static_cast<uint32_t>(key_len), hash, position});
      ++num_tokens;
      if (batch.tokens.size() == TokenBatch::CAPACITY) flush_batch(doc, ctx);
    }
    flush_batch(doc, ctx);
    indexing_position.end_position = end + 1;
    indexing_position.num_tokens += num_tokens;
  }

  uint64_t total_num_tokens() const { return total_num_tokens_; }

 private:
  void record(std::pair<stacker::Addr, bool> slot, DocId doc, uint32_t position,
              MemoryArena& arena) {
    auto [addr, created] = slot;
    R recorder;
    if (created) {
      recorder = R{};
      recorder.new_doc(doc, arena);
    } else {
      recorder = arena.read<R>(addr);
      if (recorder.current_doc != doc) {
        recorder.close_doc(arena);
        recorder.new_doc(doc, arena);
      }
    }
    recorder.record_position(position, arena);
    arena.write<R>(addr, recorder);
  }

  // Subscribes the batched tokens in order, after fetching their entries.
  void flush_batch(DocId doc, IndexingContext& ctx) {
    TokenBatch& batch = ctx.token_batch;
    for (const TokenBatch::Pending& token : batch.tokens) {
      ctx.term_index.prefetch_entry(token.hash, 2 + token.key_len + sizeof(R), ctx.arena);
    }
    // Then the byte where each known term's postings continue.
    for (const TokenBatch::Pending& token : batch.tokens) {
      const std::optional<stacker::Addr> addr = ctx.term_index.peek_value_addr(
          std::span<const uint8_t>(batch.keys.data() + token.key_offset, token.key_len),
          token.hash, ctx.arena);
      if (!addr) continue;
      const stacker::Addr tail = ctx.arena.read<R>(*addr).stack.tail;
      if (tail != stacker::NULL_ADDR) __builtin_prefetch(ctx.arena.ptr(tail), 1);
    }
    for (const TokenBatch::Pending& token : batch.tokens) {
      ++total_num_tokens_;
      const std::span<const uint8_t> key(batch.keys.data() + token.key_offset, token.key_len);
      record(ctx.term_index.get_or_create_hashed(key, token.hash, sizeof(R), ctx.arena), doc,
             token.position, ctx.arena);
    }
    batch.clear();
  }

  uint64_t total_num_tokens_ = 0;
};

template <class R>
class JsonPostingsWriter {
 public:
  using TextRecorder = R;

  SpecializedPostingsWriter<R>& text_writer() { return text_writer_; }
  SpecializedPostingsWriter<DocIdRecorder>& non_text_writer() { return non_text_writer_; }

  uint64_t total_num_tokens() const {
    return text_writer_.total_num_tokens() + non_text_writer_.total_num_tokens();
  }

 private:
  SpecializedPostingsWriter<R> text_writer_;
  SpecializedPostingsWriter<DocIdRecorder> non_text_writer_;
};

// The postings writer of one field; monostate for fields that are not
// indexed.
using PostingsWriter =
    std::variant<std::monostate, SpecializedPostingsWriter<DocIdRecorder>,
                 SpecializedPostingsWriter<TermFrequencyRecorder>,
                 SpecializedPostingsWriter<TfAndPositionRecorder>,
                 JsonPostingsWriter<DocIdRecorder>, JsonPostingsWriter<TermFrequencyRecorder>,
                 JsonPostingsWriter<TfAndPositionRecorder>>;

// The writer a field calls for (table above).
PostingsWriter make_postings_writer(const FieldEntry& entry);

// The field's token count so far (0 when not indexed).
uint64_t total_num_tokens(const PostingsWriter& writer);

// Writes every term of the term index, field by field in field order and
// term by term in key order (JSON paths in byte order), through
// `serializer`: for each field with terms a field serializer is opened with
// the field's token count and, when the field has norms, its reader from
// `fieldnorm_readers`. Consumes `ctx`: the table is freed once the terms
// are listed, the arena when the postings are written. Failures: the
// serializer's and reading the norms.
Result<void, MorvaneError> serialize_postings(
    IndexingContext ctx, std::span<const PostingsWriter> writers, const Schema& schema,
    const std::vector<std::optional<fieldnorm::FieldNormReader>>& fieldnorm_readers,
    postings::InvertedIndexSerializer& serializer);

}  // namespace morvane::indexer
