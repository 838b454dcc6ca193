/*
 * Checks a segment's document store. It opens the store and compares the block index's document
 * count with max_doc. It then reads every document in order, requiring ids 0, 1, 2… and that each
 * decodes with the store's document version. The walk stops at the first document that cannot be
 * read, is out of place, or does not decode.
 */
#include <fmt/format.h>

#include "morvane/schema/document/binary_deserializer.h"
#include "morvane/store/store_reader.h"
#include "vesk_check/component_checks.h"
#include "vesk_check/describe.h"

namespace vesk_check {

void check_store(const morvane::FileSlice& payload, uint32_t max_doc, const Location& location,
                 ProblemList& problems) {
  // No block cache: the walk below reads each block exactly once.
  auto reader = morvane::store::StoreReader::open(payload, 0);
  if (!reader) {
    add_problem(problems, location,
                "store cannot be opened: " + describe(std::move(reader).error()));
    return;
  }
  auto source = reader->stack_source();
  if (!source) {
    add_problem(problems, location, "block index damaged: " + describe(std::move(source).error()));
    return;
  }
  // A count mismatch is recorded, but the documents are still walked.
  if (source->num_docs != max_doc) {
    add_problem(problems, location,
                fmt::format("the blocks hold {} documents, meta.json says max_doc {}",
                            source->num_docs, max_doc));
  }
  morvane::store::StoreDocIterator docs = reader->iter_raw();
  morvane::DocId expected = 0;
  // Each next() gives an error, an empty value at the end, or one stored document.
  while (true) {
    auto next = docs.next();
    if (!next) {
      add_problem(
          problems, location,
          fmt::format("doc {} cannot be read: {}", expected, describe(std::move(next).error())));
      return;
    }
    if (!next->has_value()) break;
    const morvane::store::StoreDocIterator::StoredDoc& stored = **next;
    // expected is the number of documents read so far, so ids must run consecutively from 0.
    if (stored.doc != expected) {
      add_problem(problems, location,
                  fmt::format("doc {} found where doc {} was expected", stored.doc, expected));
      return;
    }
    morvane::ByteReader bytes = stored.bytes.reader();
    if (auto decoded = morvane::deserialize_compact_doc(bytes, reader->doc_store_version());
        !decoded) {
      add_problem(problems, location,
                  fmt::format("doc {} does not decode: {}", stored.doc,
                              describe(std::move(decoded).error())));
      return;
    }
    ++expected;
  }
  // Reached only when the walk ended normally. For example, max_doc 10 with 8 documents read
  // reports "8 documents readable".
  if (expected != max_doc) {
    add_problem(problems, location,
                fmt::format("{} documents readable, meta.json says max_doc {}", expected, max_doc));
  }
}

}  // namespace vesk_check
