// vesk-check over real indexes written by the IndexWriter into a directory
// on disk: a clean index with every field type, deletes and several
// segments has no problem; the check changes nothing in the directory;
// damaged copies (a flipped byte in each kind of component, a truncated or
// missing file, a meta.json naming a missing segment or not JSON at all)
// are each reported against the right segment and file; the two report
// formats.
#include "vesk_check/index_check.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "morvane/common/little_endian.h"
#include "morvane/directory/crc32_hasher.h"
#include "morvane/directory/footer.h"
#include "morvane/directory/mmap_directory.h"
#include "morvane/index/index.h"
#include "morvane/index/index_meta.h"
#include "morvane/merger/merge_policy.h"
#include "morvane/schema/facet.h"
#include "morvane/schema/schema.h"
#include "morvane/test_util/damage_loop.h"
#include "morvane/writer/index_writer.h"

namespace vesk_check {
namespace {

namespace fs = std::filesystem;
using morvane::CompactDoc;
using morvane::IndexRecordOption;
using morvane::SegmentComponent;

// Memory budget handed to the writer, sized for a single writing thread.
constexpr uint64_t WRITER_BUDGET = 20'000'000;
// Fixed seed for document content and the damage loop, printed at suite start so that a failing
// run can be replayed.
constexpr uint32_t SEED = 20261216;

// Offers no merge candidates, so every commit leaves its own segment and the only merge is the one
// the fixture starts itself.
class NoMergePolicy final : public morvane::merger::MergePolicy {
 public:
  std::vector<morvane::merger::MergeCandidate> compute_merge_candidates(
      std::span<const morvane::SegmentMeta>) const override {
    return {};
  }
};

std::string problems_text(const CheckReport& report) { return format_text(report); }

// Whole file as bytes; a missing file yields an empty vector.
std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file, so a shorter vector truncates it.
void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory under the system's temporary directory, removed with
// its content at destruction.
class TempDir {
 public:
  // The pid keeps concurrent test runs apart and the counter keeps directories with the same name
  // apart within one run. remove_all first clears a leftover from an earlier run with the same
  // pid.
  explicit TempDir(const std::string& name) {
    path_ =
        fs::temp_directory_path() / ("vesk_check_test_" + name + "_" + std::to_string(::getpid()) +
                                     "_" + std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// A small index with one field of every type (fast and not), three
// segments written by three commits, and deletes in the first two.
class CheckedIndex {
 public:
  // Builds the index on disk once: three commits, then a fourth whose small segment is merged with
  // the third, leaving three segments in meta.json.
  CheckedIndex() : dir_("clean") {
    morvane::SchemaBuilder builder;
    morvane::TextOptions body;
    body.set_indexing_options(
        morvane::TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
    body.set_stored();
    body_ = builder.add_text_field("body", body).value();
    morvane::TextOptions title;
    title.set_indexing_options(
        morvane::TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqs));
    title_ = builder.add_text_field("title", title).value();
    morvane::TextOptions tag;
    tag.set_indexing_options(morvane::TextFieldIndexing()
                                 .set_index_option(IndexRecordOption::Basic)
                                 .set_tokenizer("raw"));
    tag.set_fast("raw");
    tag.set_stored();
    tag_ = builder.add_text_field("tag", tag).value();
    const morvane::NumericOptions fast =
        morvane::NumericOptions().set_indexed().set_fast().set_stored();
    const morvane::NumericOptions slow = morvane::NumericOptions().set_indexed().set_stored();
    id_ = builder.add_u64_field("id", fast).value();
    group_ = builder.add_u64_field("group", slow).value();
    delta_ = builder.add_i64_field("delta", fast).value();
    offset_ = builder.add_i64_field("offset", slow).value();
    ratio_ = builder.add_f64_field("ratio", fast).value();
    flag_ = builder.add_bool_field("flag", fast).value();
    when_ =
        builder.add_date_field("when", morvane::DateOptions().set_indexed().set_fast().set_stored())
            .value();
    ip_ =
        builder
            .add_ip_addr_field("ip", morvane::IpAddrOptions().set_indexed().set_fast().set_stored())
            .value();
    blob_ =
        builder
            .add_bytes_field("blob", morvane::BytesOptions().set_indexed().set_fast().set_stored())
            .value();
    category_ = builder.add_facet_field("category", morvane::FacetOptions().set_stored()).value();
    morvane::JsonObjectOptions attrs;
    attrs.set_indexing_options(
        morvane::TextFieldIndexing().set_index_option(IndexRecordOption::WithFreqsAndPositions));
    attrs.set_stored();
    attrs.set_fast();
    attrs_ = builder.add_json_field("attrs", attrs).value();

    // The index lives in dir_, which was constructed first, so the files outlast every reader
    // created here.
    auto index = morvane::IndexBuilder()
                     .schema(std::move(builder).build().value())
                     .create_in_dir(dir_.path());
    EXPECT_TRUE(index.has_value()) << index.error().to_string();
    // One writer thread keeps the split of documents into segments fixed by the commits.
    auto writer = morvane::writer::IndexWriter::create_with_threads(
        *index, 1, WRITER_BUDGET, std::make_shared<NoMergePolicy>());
    EXPECT_TRUE(writer.has_value()) << writer.error().to_string();
    std::mt19937 rng(SEED);
    uint64_t id = 0;
    // Ids 0..299 go to the first segment, 300..449 to the second and 450..489 to the third. The
    // fourth commit adds ids 490..509.
    const size_t docs_per_commit[] = {300, 150, 40};
    for (size_t commit = 0; commit < 3; ++commit) {
      for (size_t i = 0; i < docs_per_commit[commit]; ++i) {
        EXPECT_TRUE(writer->add_document(make_doc(id++, rng)).has_value());
      }
      // Commit 0 deletes group 3 (ids 3, 10, 17, ... of the first segment). Commit 1 deletes group
      // 4, both in the first segment (ids 4, 11, ...) and in the one being written (ids 305, 312,
      // ...).
      if (commit < 2) {
        // Every document whose group is 3 so far: deletes in the earlier
        // segments and in the one being written.
        writer->delete_term(morvane::Term::from_field_u64(group_, 3 + commit));
      }
      auto committed = writer->commit();
      EXPECT_TRUE(committed.has_value()) << committed.error().to_string();
    }
    // A fourth small segment, merged with the third: one of the checked
    // segments is a merge's output.
    for (size_t i = 0; i < 20; ++i) EXPECT_TRUE(writer->add_document(make_doc(id++, rng)).has_value());
    EXPECT_TRUE(writer->commit().has_value());
    // Sorting by max_doc ascending puts the two segments with the fewest documents first; those
    // are the pair merged.
    const morvane::writer::SegmentUpdater& updater = writer->segment_updater();
    std::vector<morvane::SegmentMeta> committed = updater.committed_segment_metas();
    std::sort(committed.begin(), committed.end(),
              [](const auto& a, const auto& b) { return a.max_doc() < b.max_doc(); });
    EXPECT_EQ(committed.size(), 4u);
    if (committed.size() != 4) return;
    // The merge is given the last saved opstamp so that it covers what has already been committed.
    auto merging = updater.start_merge({committed[0].id(), committed[1].id()},
                                       updater.last_saved_opstamp());
    EXPECT_TRUE(merging.has_value()) << merging.error().to_string();
    if (!merging) return;
    // The result nests three layers: the wait, the merge's own outcome, and the optional segment
    // it produced.
    auto merged = merging->wait();
    // No error, and a merged segment (the merge kept documents).
    EXPECT_TRUE(merged.has_value() && merged->has_value() && merged->value().has_value());
  }

  const fs::path& path() const { return dir_.path(); }

 private:
  CompactDoc make_doc(uint64_t id, std::mt19937& rng) const {
    static const char* const WORDS[] = {"alpha", "beta",  "gamma",  "delta", "omega",
                                        "zeta",  "kappa", "lambda", "sigma", "tau"};
    auto word = [&rng] { return std::string(WORDS[rng() % std::size(WORDS)]); };
    CompactDoc doc;
    std::string text;
    // From 1 to 40 words, so body lengths and position lists vary.
    const size_t len = 1 + rng() % 40;
    for (size_t i = 0; i < len; ++i) text += word() + ' ';
    doc.add_text(body_, text);
    if (id % 3 != 0) doc.add_text(title_, word() + " " + word());
    doc.add_text(tag_, "tag-" + std::to_string(id % 11));
    doc.add_u64(id_, id);
    // Groups 0..6; the deletes in the constructor match on this field.
    doc.add_u64(group_, id % 7);
    doc.add_i64(delta_, static_cast<int64_t>(rng() % 1000) - 500);
    doc.add_i64(offset_, -static_cast<int64_t>(id));
    if (id % 4 != 0) doc.add_f64(ratio_, static_cast<double>(rng() % 1000) / 7.0);
    doc.add_bool(flag_, id % 2 == 0);
    doc.add_date(when_, morvane::DateTime::from_timestamp_secs(1'700'000'000 +
                                                               static_cast<int64_t>(id) * 60));
    doc.add_ip_addr(ip_, morvane::Ipv6Addr::from_ipv4(10, 0, static_cast<uint8_t>(id >> 8),
                                                      static_cast<uint8_t>(id)));
    if (id % 5 != 0)
      doc.add_bytes(blob_, std::vector<uint8_t>{static_cast<uint8_t>(id), 0xff, 0x00});
    // Odd ids carry a second id value, so the fast id column holds more than one value per row for
    // some documents.
    if (id % 2 == 1) doc.add_u64(id_, id + 1'000'000);  // a multivalued row
    doc.add_facet(category_, morvane::Facet::from_text("/color/" + word()).value());
    morvane::OwnedValue::Object attrs;
    attrs.emplace_back("color", morvane::OwnedValue::from_str(word() + " " + word()));
    attrs.emplace_back("size", morvane::OwnedValue::from_u64(id % 13));
    doc.add_field_value(attrs_, morvane::OwnedValue::from_object(std::move(attrs)));
    return doc;
  }

  TempDir dir_;
  morvane::Field body_, title_, tag_, id_, group_, delta_, offset_, ratio_, flag_, when_, ip_,
      blob_, category_, attrs_;
};

// The segments meta.json lists, read the way the engine reads them.
std::vector<morvane::SegmentMeta> segment_metas(const fs::path& path) {
  // Opens read-only, and load_metas applies the same parsing the check itself uses, so tests
  // compare against the segments the check will see.
  auto directory = morvane::MmapDirectory::open(path);
  EXPECT_TRUE(directory.has_value());
  auto meta = morvane::load_metas(*directory, morvane::SegmentMetaRegistry::create());
  EXPECT_TRUE(meta.has_value()) << meta.error().to_string();
  return meta ? meta->segments : std::vector<morvane::SegmentMeta>{};
}

class IndexCheckTest : public ::testing::Test {
 protected:
  // The index is built once for the whole suite because writing it is the slow part. Tests share
  // it, so any test that damages files must work on a copy.
  static void SetUpTestSuite() {
    std::printf("vesk_check_test seed %u\n", SEED);
    index_ = new CheckedIndex();
  }
  static void TearDownTestSuite() {
    delete index_;
    index_ = nullptr;
  }
  static CheckedIndex* index_;
};

CheckedIndex* IndexCheckTest::index_ = nullptr;

TEST_F(IndexCheckTest, CleanIndexOfEveryFieldTypeHasNoProblem) {
  const std::vector<morvane::SegmentMeta> metas = segment_metas(index_->path());
  // Three segments after the fixture's merge; the rest of the suite relies on this count.
  ASSERT_EQ(metas.size(), 3u);
  size_t with_deletes = 0;
  for (const auto& meta : metas) with_deletes += meta.has_deletes() ? 1 : 0;
  ASSERT_GE(with_deletes, 2u) << "the fixture should delete in two segments";

  // The same clean result is required both serially and with workers, and the file count must not
  // depend on the thread count.
  for (size_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const CheckReport report = check_index(index_->path(), CheckOptions{threads});
    EXPECT_TRUE(report.clean()) << problems_text(report);
    EXPECT_EQ(report.segments, 3u);
    // meta.json, six components per segment and a delete file for each
    // segment with deletes.
    EXPECT_EQ(report.files, 1 + 3 * 6 + with_deletes);
  }
}

// Compares each file's size and write time before and after a check of the shared index. A file
// that was created, removed, resized or rewritten would make the maps differ.
TEST_F(IndexCheckTest, CheckLeavesTheDirectoryUnchanged) {
  struct Entry {
    uintmax_t size;
    fs::file_time_type mtime;
    bool operator==(const Entry&) const = default;
  };
  auto snapshot = [] {
    std::map<std::string, Entry> files;
    for (const auto& entry : fs::directory_iterator(index_->path())) {
      files[entry.path().filename().string()] = {entry.file_size(), entry.last_write_time()};
    }
    return files;
  };
  const auto before = snapshot();
  ASSERT_FALSE(before.empty());
  const CheckReport report = check_index(index_->path());
  EXPECT_TRUE(report.clean()) << problems_text(report);
  EXPECT_TRUE(before == snapshot());
}

// One way of damaging a copy of the clean index. `target` is the segment
// damaged and `file` the file the report must name.
struct Damage {
  std::string segment;
  std::string file;
};

// The byte at a third of the file. XOR with 0x5a always changes it, so the file really differs.
// For example, a 900-byte file has byte 300 flipped. Returns the segment and file that the report
// must name.
Damage flip_middle_byte(const fs::path& dir, const morvane::SegmentMeta& meta,
                        SegmentComponent component) {
  const std::string name = meta.relative_path(component);
  std::vector<uint8_t> bytes = read_file(dir / name);
  // The middle of the payload: well before the footer of every file here.
  const size_t at = bytes.size() / 3;
  bytes.at(at) ^= 0x5a;
  write_file(dir / name, bytes);
  return {meta.id().uuid_string(), name};
}

// Every case damages a fresh copy, then checks that some problem carries exactly the expected
// segment and file.
TEST_F(IndexCheckTest, DamagedCopiesAreReportedAgainstTheRightSegmentAndFile) {
  const std::vector<morvane::SegmentMeta> metas = segment_metas(index_->path());
  ASSERT_EQ(metas.size(), 3u);
  const morvane::SegmentMeta& first = metas[0];
  // The loop keeps the last segment in meta order that has deletes; the .del case damages that
  // segment.
  const morvane::SegmentMeta* with_deletes = nullptr;
  for (const auto& meta : metas) {
    if (meta.has_deletes()) with_deletes = &meta;
  }
  ASSERT_NE(with_deletes, nullptr);

  struct Case {
    const char* name;
    std::function<Damage(const fs::path&)> damage;
  };
  // Captures the meta by reference; metas lives until the end of the test, beyond every use of the
  // cases.
  auto flip = [&](SegmentComponent component, const morvane::SegmentMeta& meta) {
    return
        [component, &meta](const fs::path& dir) { return flip_middle_byte(dir, meta, component); };
  };
  // Flipped bytes leave the footer intact, so they are at least caught by the checksum. The
  // truncated, missing and meta.json cases reach the other paths of the check.
  const Case cases[] = {
      {"flipped byte in .idx", flip(SegmentComponent::Postings, first)},
      {"flipped byte in .pos", flip(SegmentComponent::Positions, first)},
      {"flipped byte in .term", flip(SegmentComponent::Terms, first)},
      {"flipped byte in .fieldnorm", flip(SegmentComponent::FieldNorms, first)},
      {"flipped byte in .store", flip(SegmentComponent::Store, first)},
      {"flipped byte in .fast", flip(SegmentComponent::FastFields, first)},
      {"flipped byte in .del", flip(SegmentComponent::Delete, *with_deletes)},
      {"truncated .store",
       [&](const fs::path& dir) {
         const std::string name = metas[1].relative_path(SegmentComponent::Store);
         std::vector<uint8_t> bytes = read_file(dir / name);
         bytes.resize(bytes.size() / 2);
         write_file(dir / name, bytes);
         return Damage{metas[1].id().uuid_string(), name};
       }},
      {"missing .term",
       [&](const fs::path& dir) {
         const std::string name = metas[2].relative_path(SegmentComponent::Terms);
         fs::remove(dir / name);
         return Damage{metas[2].id().uuid_string(), name};
       }},
      {"meta.json naming a missing segment",
       [&](const fs::path& dir) {
         // Swaps the id of the second segment in its meta.json form for a fresh one. The check
         // then looks for files that do not exist, and the report is expected to name the new
         // segment's .idx.
         const std::vector<uint8_t> bytes = read_file(dir / "meta.json");
         std::string text(bytes.begin(), bytes.end());
         const morvane::SegmentId missing = morvane::SegmentId::generate();
         const std::string old_id = metas[1].id().json_string();
         text.replace(text.find(old_id), old_id.size(), missing.json_string());
         write_file(dir / "meta.json", std::vector<uint8_t>(text.begin(), text.end()));
         return Damage{missing.uuid_string(), missing.uuid_string() + ".idx"};
       }},
      {"managed list that is not JSON",
       [&](const fs::path& dir) {
         // Dropping the last three bytes breaks the JSON, so the managed list cannot be read. The
         // problem carries no segment.
         std::vector<uint8_t> bytes = read_file(dir / ".managed.json");
         bytes.resize(bytes.size() - 3);
         write_file(dir / ".managed.json", bytes);
         return Damage{"", ".managed.json"};
       }},
      {"managed list without a segment file",
       [&](const fs::path& dir) {
         // The first segment's postings file still exists but is removed from the list, which is
         // what the check treats as a damaged list.
         const std::vector<uint8_t> bytes = read_file(dir / ".managed.json");
         nlohmann::json list = nlohmann::json::parse(bytes.begin(), bytes.end());
         const std::string name = metas[0].relative_path(SegmentComponent::Postings);
         list.erase(std::remove(list.begin(), list.end(), nlohmann::json(name)), list.end());
         const std::string text = list.dump() + "\n";
         write_file(dir / ".managed.json", std::vector<uint8_t>(text.begin(), text.end()));
         return Damage{"", ".managed.json"};
       }},
      {"meta.json that is not JSON",
       [&](const fs::path& dir) {
         // Half a meta.json cannot be parsed, so the check stops before any segment and reports
         // against meta.json alone.
         std::vector<uint8_t> bytes = read_file(dir / "meta.json");
         bytes.resize(bytes.size() / 2);
         write_file(dir / "meta.json", bytes);
         return Damage{"", "meta.json"};
       }},
  };
  // Each copy is removed when its TempDir goes out of scope at the end of the round, so damage
  // never carries over to the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir copy("damaged");
    fs::copy(index_->path(), copy.path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const Damage damage = c.damage(copy.path());
    // Two threads, so that the order of parallel results is also exercised.
    const CheckReport report = check_index(copy.path(), CheckOptions{2});
    ASSERT_FALSE(report.clean());
    // Parts checked in parallel are reported in the order of a serial check.
    EXPECT_EQ(format_text(report), format_text(check_index(copy.path(), CheckOptions{1})));
    bool named = false;
    for (const Problem& problem : report.problems) {
      if (problem.location.segment == damage.segment && problem.location.file == damage.file) {
        named = true;
      }
    }
    EXPECT_TRUE(named) << "expected segment '" << damage.segment << "' file '" << damage.file
                       << "' in:\n"
                       << problems_text(report);
  }
}

// Splits a footed file into its payload and footer. Requires: a valid footer.
std::pair<std::vector<uint8_t>, morvane::Footer> split_footer(const std::vector<uint8_t>& file) {
  // The footer ends with the JSON length and then the magic number, four bytes each. For a
  // 1000-byte file with a 120-byte JSON, the payload is 1000 - 8 - 120 = 872 bytes and the JSON
  // spans [872, 992).
  const uint32_t json_len = morvane::load_u32_le(file.data() + file.size() - 8);
  const size_t payload_len = file.size() - 8 - json_len;
  morvane::Footer footer =
      morvane::Footer::from_json(std::span<const uint8_t>(file).subspan(payload_len, json_len))
          .value();
  return {std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(payload_len)),
          footer};
}

// `payload` with a footer whose checksum matches it.
std::vector<uint8_t> with_valid_footer(std::vector<uint8_t> payload, morvane::Footer footer) {
  // The layout written is payload, JSON, JSON length, magic, which is the inverse of split_footer.
  footer.crc = morvane::Crc32Hasher::of(payload);
  const std::string json = footer.to_json();
  payload.insert(payload.end(), json.begin(), json.end());
  uint8_t word[4];
  morvane::store_u32_le(word, static_cast<uint32_t>(json.size()));
  payload.insert(payload.end(), word, word + 4);
  morvane::store_u32_le(word, morvane::FOOTER_MAGIC_NUMBER);
  payload.insert(payload.end(), word, word + 4);
  return payload;
}

// Damage the checksum cannot see: random bytes of one component's payload
// changed and the footer rewritten to match. The check must never crash
// (the sanitizers watch every decoder it drives), must report problems
// only against the damaged segment, never as a checksum mismatch, and must
// find the damage through the decoders in some rounds of every component.
TEST_F(IndexCheckTest, DamageBehindAValidChecksumIsFoundByTheDecoders) {
  // The target has deletes, so its .del file exists and can be damaged too.
  const std::vector<morvane::SegmentMeta> metas = segment_metas(index_->path());
  const morvane::SegmentMeta* target = nullptr;
  for (const auto& meta : metas) {
    if (meta.has_deletes()) target = &meta;
  }
  ASSERT_NE(target, nullptr);
  const std::string segment = target->id().uuid_string();
  TempDir copy("refootered");
  fs::copy(index_->path(), copy.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  const SegmentComponent components[] = {
      SegmentComponent::Postings,   SegmentComponent::Positions, SegmentComponent::Terms,
      SegmentComponent::FieldNorms, SegmentComponent::Store,     SegmentComponent::FastFields,
      SegmentComponent::Delete,
  };
  for (SegmentComponent component : components) {
    const std::string name = target->relative_path(component);
    SCOPED_TRACE(name);
    // The original is kept so it can be restored after this component's rounds.
    const std::vector<uint8_t> original = read_file(copy.path() / name);
    const auto [payload, footer] = split_footer(original);
    ASSERT_FALSE(payload.empty());
    // The label is the extension from the first dot on, for example ".idx".
    morvane::test_util::DamageLoop loop("vesk-check " + name.substr(name.find('.')), SEED, 24);
    size_t found = 0;
    for (uint64_t round = 0; round < loop.rounds(); ++round) {
      std::vector<uint8_t> damaged = payload;
      const std::string what = morvane::test_util::change_bytes(damaged, loop.rng());
      SCOPED_TRACE("round " + std::to_string(round) + ":" + what);
      // With the footer CRC recomputed, the checksum passes, and only the structure checks can
      // notice the change.
      write_file(copy.path() / name, with_valid_footer(std::move(damaged), footer));
      const CheckReport report = check_index(copy.path(), CheckOptions{1});
      bool names_file = false;
      for (const Problem& problem : report.problems) {
        // The managed list and meta.json are untouched, so any problem outside the damaged segment
        // would be a false report.
        EXPECT_EQ(problem.location.segment, segment) << format_problem(problem);
        EXPECT_EQ(problem.problem.find("checksum mismatch"), std::string::npos)
            << format_problem(problem);
        names_file = names_file || problem.location.file == name;
      }
      // A round counts only if the damaged file itself is named; problems against other files of
      // the segment do not count.
      found += names_file ? 1 : 0;
    }
    std::printf("%s: %zu of %llu damaged copies reported\n", name.c_str(), found,
                static_cast<unsigned long long>(loop.rounds()));
    EXPECT_GT(found, 0u);
    // Restoring before the next component means each component's rounds see damage in that file
    // alone.
    write_file(copy.path() / name, original);
  }
  // After every file is restored, the copy must check clean again.
  const CheckReport restored = check_index(copy.path());
  EXPECT_TRUE(restored.clean()) << problems_text(restored);
}

// Runs the vesk-check program with `args`; its exit status and standard
// output.
std::pair<int, std::string> run_program(const std::string& args) {
  // Standard error is discarded, so the output compared is standard output alone.
  const std::string command = std::string(VESK_CHECK_BINARY) + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  // A process that did not exit normally gets -1, which matches none of the expected statuses.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The program prints what the library reports and exits by it.
TEST_F(IndexCheckTest, ProgramPrintsTheReportAndExitsByIt) {
  TempDir damaged("program");
  fs::copy(index_->path(), damaged.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The damaged copy is the program's input and the library's report on it is the expected output,
  // so the two must agree.
  flip_middle_byte(damaged.path(), segment_metas(index_->path()).at(0), SegmentComponent::Store);
  const CheckReport clean = check_index(index_->path());
  const CheckReport broken = check_index(damaged.path());
  ASSERT_TRUE(clean.clean());
  ASSERT_FALSE(broken.clean());

  struct Case {
    const char* name;
    std::string args;
    int status;
    std::optional<std::string> out;  // nothing: not compared
  };
  const std::string clean_dir = index_->path().string();
  const std::string damaged_dir = damaged.path().string();
  // Exit 0 for a clean index, 1 when problems are found, and 2 for bad usage. Output is compared
  // only where a report exists, and --json is accepted on either side of the directory.
  const Case cases[] = {
      {"clean", clean_dir, 0, format_text(clean)},
      {"clean as JSON", clean_dir + " --json", 0, format_json(clean)},
      {"damaged", damaged_dir, 1, format_text(broken)},
      {"damaged as JSON", "--json " + damaged_dir, 1, format_json(broken)},
      {"no directory", "", 2, std::nullopt},
      {"a directory that does not exist", clean_dir + "/missing", 2, std::nullopt},
      {"an unknown option", clean_dir + " --repair", 2, std::nullopt},
      {"two directories", clean_dir + " " + damaged_dir, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, out] = run_program(c.args);
    EXPECT_EQ(status, c.status);
    if (c.out) {
      EXPECT_EQ(out, *c.out);
    }
  }
}

// Each part of the location is printed only when it is not empty. format_text adds a summary line
// after the problems.
TEST(ReportFormatTest, TextLinesLeaveOutWhatDoesNotApply) {
  struct Case {
    const char* name;
    Problem problem;
    std::string expected;
  };
  const Case cases[] = {
      {"everything", {{"ab", "ab.idx", "body"}, "bad"}, "segment ab file ab.idx field body: bad"},
      {"no field", {{"ab", "ab.store", ""}, "bad"}, "segment ab file ab.store: bad"},
      {"file only", {{"", "meta.json", ""}, "bad"}, "file meta.json: bad"},
      {"nothing", {{"", "", ""}, "bad"}, "bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_problem(c.problem), c.expected);
  }
  CheckReport report;
  report.segments = 2;
  report.files = 13;
  // Two problems in a report with 2 segments and 13 files yield the two problem lines and "checked
  // 2 segments, 13 files: 2 problems".
  report.problems = {cases[0].problem, cases[2].problem};
  EXPECT_EQ(format_text(report),
            "segment ab file ab.idx field body: bad\nfile meta.json: bad\n"
            "checked 2 segments, 13 files: 2 problems\n");
}

TEST(ReportFormatTest, JsonObjectHasCountsAndProblems) {
  CheckReport report;
  report.segments = 1;
  report.files = 7;
  // The problem text holds a byte that is not valid UTF-8, and the field is left empty.
  report.problems = {{{"ab", "ab.term", ""}, "keys \xff out of order"}};
  const nlohmann::json parsed = nlohmann::json::parse(format_json(report));
  EXPECT_EQ(parsed["segments"], 1);
  EXPECT_EQ(parsed["files"], 7);
  ASSERT_EQ(parsed["problems"].size(), 1u);
  EXPECT_EQ(parsed["problems"][0]["segment"], "ab");
  EXPECT_EQ(parsed["problems"][0]["file"], "ab.term");
  // An empty field is written as null, not as an empty string.
  EXPECT_TRUE(parsed["problems"][0]["field"].is_null());
  // The invalid byte comes back as U+FFFD, whose UTF-8 encoding is the three bytes here, so the
  // output stays valid JSON.
  EXPECT_EQ(parsed["problems"][0]["problem"], "keys \xef\xbf\xbd out of order");
}

}  // namespace
}  // namespace vesk_check
