/*
 * Checks a segment's delete bit set. It reads the payload, opens it over meta.json's max_doc
 * documents and compares the number of documents it marks deleted with the count meta.json
 * records, reporting each failure under `location`.
 */
#include <fmt/format.h>

#include "morvane/reader/alive_bit_set.h"
#include "vesk_check/component_checks.h"
#include "vesk_check/describe.h"

namespace vesk_check {

void check_deletes(const morvane::FileSlice& payload, const morvane::SegmentMeta& meta,
                   const Location& location, ProblemList& problems) {
  auto bytes = payload.read_bytes();
  if (!bytes) {
    add_problem(problems, location, "cannot read: " + describe(std::move(bytes).error()));
    return;
  }
  auto alive = morvane::AliveBitSet::open(std::move(bytes).value(), meta.max_doc());
  if (!alive) {
    add_problem(problems, location, "bad delete bit set: " + describe(std::move(alive).error()));
    return;
  }
  // E.g. max_doc 100 with 97 alive documents gives 3 deleted.
  const uint32_t deleted = meta.max_doc() - alive->num_alive_docs();
  if (deleted != meta.num_deleted_docs()) {
    add_problem(problems, location,
                fmt::format("the bit set deletes {} documents, meta.json says {}", deleted,
                            meta.num_deleted_docs()));
  }
}

}  // namespace vesk_check
