// The driver of the crash test (writer_crash_test.py).
//
//   writer_crash_driver run DIR SEED NUM_OPS
//     Opens (or creates) the index in DIR, reads what its last commit
//     holds, then applies a seeded stream of additions, deletions by id and
//     commits. Before each commit it prints "prepare COUNT HASH" (the
//     documents the commit is about to hold) and after it returns
//     "commit OPSTAMP COUNT HASH". The next id to use is kept in the commit
//     payload so that a later run continues where the last commit stood.
//   writer_crash_driver verify DIR
//     Checks the footer checksum of every file of every committed segment,
//     then prints "state OPSTAMP COUNT HASH" of the last commit. Exit code 2
//     with "corrupt FILE: ERROR" on a damaged file, 1 on another error.
//
// COUNT is the number of alive documents, HASH an order-independent hash of
// their ids.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "morvane/common/log.h"
#include "morvane/directory/mmap_directory.h"
#include "morvane/index/index.h"
#include "morvane/index/segment.h"
#include "morvane/reader/segment_reader.h"
#include "morvane/schema/schema.h"
#include "morvane/writer/index_writer.h"

namespace {

using namespace morvane;

struct Fields {
  Field id;
  Field body;
};

Schema make_schema() {
  SchemaBuilder builder;
  NumericOptions id_options;
  id_options.set_indexed().set_stored().set_fast();
  builder.add_u64_field("id", id_options).value();
  TextOptions body_options;
  body_options.set_indexing_options(TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
  body_options.set_stored();
  builder.add_text_field("body", body_options).value();
  return std::move(builder).build().value();
}

uint64_t hash_ids(const std::set<uint64_t>& ids) {
  uint64_t hash = 0;
  for (uint64_t id : ids) hash += (id + 1) * 0x9E3779B97F4A7C15ull;
  return hash;
}

[[noreturn]] void fail(const std::string& what, int code = 1) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  std::exit(code);
}

// The ids alive in the last commit; checks every file's footer first when
// `check_footers` is set.
std::set<uint64_t> committed_ids(const Index& index, const IndexMeta& meta, bool check_footers) {
  std::set<uint64_t> ids;
  for (const SegmentMeta& segment_meta : meta.segments) {
    if (check_footers) {
      for (const std::string& file : segment_meta.list_files()) {
        auto exists = index.directory().exists(file);
        if (!exists) fail("exists " + file + ": " + exists.error().debug_string());
        // Components this schema does not produce are absent; a committed
        // delete file must be there.
        if (!*exists) {
          if (segment_meta.has_deletes() && file.ends_with(".del")) fail("corrupt " + file + ": missing", 2);
          continue;
        }
        auto valid = index.directory().validate_checksum(file);
        if (!valid) fail("corrupt " + file + ": " + valid.error().to_string(), 2);
      }
    }
    const Segment segment = index.segment(segment_meta);
    auto reader = SegmentReader::open(segment);
    if (!reader) fail("open segment: " + reader.error().to_string(), 2);
    auto column = (*reader)->fast_fields().u64("id");
    if (!column || !*column) fail("no id column", 2);
    for (DocId doc : (*reader)->doc_ids_alive()) {
      auto value = (**column).first(doc);
      if (!value) fail("document without id", 2);
      if (!ids.insert(*value).second) fail("id " + std::to_string(*value) + " found twice", 2);
    }
  }
  return ids;
}

Index open_or_create(const std::string& dir) {
  auto directory = MmapDirectory::open(dir);
  if (!directory) fail("open directory: " + directory.error().debug_string());
  auto exists = Index::exists(*directory);
  if (!exists) fail(exists.error().to_string());
  if (*exists) {
    auto index = Index::open(std::make_unique<MmapDirectory>(std::move(*directory)));
    if (!index) fail("open index: " + index.error().to_string());
    return std::move(*index);
  }
  auto index = IndexBuilder().schema(make_schema()).create(std::make_unique<MmapDirectory>(std::move(*directory)));
  if (!index) fail("create index: " + index.error().to_string());
  return std::move(*index);
}

int verify(const std::string& dir) {
  Index index = open_or_create(dir);
  auto meta = index.load_metas();
  if (!meta) fail("load metas: " + meta.error().to_string(), 2);
  const std::set<uint64_t> ids = committed_ids(index, *meta, true);
  std::printf("state %llu %zu %llu\n", static_cast<unsigned long long>(meta->opstamp), ids.size(),
              static_cast<unsigned long long>(hash_ids(ids)));
  return 0;
}

int run(const std::string& dir, uint32_t seed, int num_ops) {
  Index index = open_or_create(dir);
  auto meta = index.load_metas();
  if (!meta) fail("load metas: " + meta.error().to_string());
  std::set<uint64_t> alive = committed_ids(index, *meta, false);
  uint64_t next_id = 0;
  if (meta->payload && meta->payload->starts_with("next_id=")) {
    next_id = std::stoull(meta->payload->substr(8));
  }
  const Field id_field = index.schema().get_field("id").value();
  const Field body_field = index.schema().get_field("body").value();
  auto writer = writer::IndexWriter::create_with_threads(index, 2, 5'000'000);
  if (!writer) fail("writer: " + writer.error().to_string());

  std::mt19937 rng(seed);
  for (int op = 0; op < num_ops; ++op) {
    const uint32_t roll = rng() % 100;
    if (roll < 70 || alive.empty()) {
      CompactDoc doc;
      doc.add_u64(id_field, next_id);
      doc.add_text(body_field, "document " + std::to_string(next_id % 97) + " of the crash test");
      if (auto added = writer->add_document(std::move(doc)); !added) fail("add: " + added.error().to_string());
      alive.insert(next_id++);
    } else if (roll < 92) {
      auto it = alive.begin();
      std::advance(it, static_cast<long>(rng() % alive.size()));
      writer->delete_term(Term::from_field_u64(id_field, *it));
      alive.erase(it);
    } else {
      std::printf("prepare %zu %llu\n", alive.size(), static_cast<unsigned long long>(hash_ids(alive)));
      std::fflush(stdout);
      auto prepared = writer->prepare_commit();
      if (!prepared) fail("prepare: " + prepared.error().to_string());
      prepared->set_payload("next_id=" + std::to_string(next_id));
      auto committed = std::move(*prepared).commit();
      if (!committed) fail("commit: " + committed.error().to_string());
      // A short pause between a commit landing and its acknowledgement, so
      // that some kills fall in between.
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
      std::printf("commit %llu %zu %llu\n", static_cast<unsigned long long>(*committed), alive.size(),
                  static_cast<unsigned long long>(hash_ids(alive)));
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Only errors on the console: the harness reads standard output.
  morvane::log::install(false, {{"", spdlog::level::err}});
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 3) return verify(argv[2]);
  if (mode == "run" && argc == 5) {
    return run(argv[2], static_cast<uint32_t>(std::stoul(argv[3])), std::stoi(argv[4]));
  }
  std::fprintf(stderr, "usage: %s run DIR SEED NUM_OPS | verify DIR\n", argv[0]);
  return 64;
}
