/*
 * Tests segment ids and segment metas: id generation and its text forms, file naming, delete
 * bookkeeping, contract checks that stop the process, registry liveness and parsing of meta.json
 * entries.
 */
#include "morvane/index/segment_meta.h"

#include <gtest/gtest.h>

#include <set>

namespace morvane {
namespace {

TEST(SegmentIdTest, FormsAndVersionBits) {
  std::set<SegmentId> seen;
  for (int i = 0; i < 100; ++i) {
    SegmentId id = SegmentId::generate();
    seen.insert(id);
    // The high nibble of byte 6 must be 4, and the top two bits of byte 8 must be binary 10, the
    // bits generate forces.
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    EXPECT_EQ(id.bytes()[8] >> 6, 2);
    std::string hex = id.uuid_string();
    std::string json = id.json_string();
    ASSERT_EQ(hex.size(), 32u);
    ASSERT_EQ(json.size(), 36u);
    for (size_t pos : {8, 13, 18, 23}) EXPECT_EQ(json[pos], '-');
    std::string without_hyphens = json;
    std::erase(without_hyphens, '-');
    EXPECT_EQ(without_hyphens, hex);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Both text forms must parse back to the same id, checking the round trip with hyphens and
    // without.
    EXPECT_EQ(SegmentId::parse(json), id);
    EXPECT_EQ(SegmentId::parse(hex), id);
    EXPECT_EQ(id.debug_string(), "Seg(\"" + hex.substr(0, 8) + "\")");
  }
  // A hundred random ids with no repeats; keeping them in a set also exercises operator<=>.
  EXPECT_EQ(seen.size(), 100u);
  // Rejects the empty string, wrong lengths, a non-hex digit and a hyphen slot holding another
  // character.
  for (const char* bad : {"", "xyz", "0123456789abcdef0123456789abcdeg",
                          "01234567-89ab-cdef-0123-456789abcde", "01234567+89ab-cdef-0123-456789abcdef"}) {
    EXPECT_FALSE(SegmentId::parse(bad)) << bad;
  }
}

TEST(SegmentMetaTest, FileNamesAndDeletes) {
  auto registry = SegmentMetaRegistry::create();
  auto id = *SegmentId::parse("0123456789abcdef0123456789abcdef");
  // with_max_doc needs a meta without deletes, which a fresh one is.
  SegmentMeta meta = registry->new_segment_meta(id, 0).with_max_doc(10);
  EXPECT_EQ(meta.relative_path(SegmentComponent::Postings), "0123456789abcdef0123456789abcdef.idx");
  EXPECT_EQ(meta.relative_path(SegmentComponent::TempStore), "0123456789abcdef0123456789abcdef.store.temp");
  EXPECT_EQ(meta.relative_path(SegmentComponent::Delete), "0123456789abcdef0123456789abcdef.0.del");
  EXPECT_EQ(meta.list_files().size(), 8u);  // a new segment still has its temporary store
  meta.untrack_temp_docstore();
  // Clearing the flag drops only the .store.temp name.
  EXPECT_EQ(meta.list_files().size(), 7u);

  // Deleting 3 of 10 docs at opstamp 12 leaves 7 live docs and renames the delete file, while the
  // original meta keeps 0 deletes.
  SegmentMeta deleted = meta.with_delete_meta(3, 12);
  EXPECT_EQ(deleted.relative_path(SegmentComponent::Delete), "0123456789abcdef0123456789abcdef.12.del");
  EXPECT_EQ(deleted.num_docs(), 7u);
  EXPECT_EQ(deleted.delete_opstamp(), 12u);
  EXPECT_EQ(meta.num_deleted_docs(), 0u);
  EXPECT_EQ(deleted.to_json().dump(),
            R"({"segment_id":"01234567-89ab-cdef-0123-456789abcdef","max_doc":10,"deletes":{"num_deleted_docs":3,"opstamp":12}})");
  EXPECT_EQ(meta.to_json().dump(),
            R"({"segment_id":"01234567-89ab-cdef-0123-456789abcdef","max_doc":10,"deletes":null})");
}

TEST(SegmentMetaTest, ContractViolationsStop) {
  auto registry = SegmentMetaRegistry::create();
  SegmentMeta meta = registry->new_segment_meta(SegmentId::generate(), 5);
  // 6 deleted docs exceed the max_doc of 5.
  EXPECT_DEATH(meta.with_delete_meta(6, 1), "There cannot be more deleted docs than there are docs.");
  // Calling with_max_doc after with_delete_meta breaks the no-deletes requirement.
  EXPECT_DEATH(meta.with_delete_meta(1, 1).with_max_doc(9), "assertion failed: self.tracked.deletes.is_none()");
}

TEST(SegmentMetaRegistryTest, KeepsExactlyTheLiveMetas) {
  auto registry = SegmentMetaRegistry::create();
  SegmentMeta kept = registry->new_segment_meta(SegmentId::generate(), 1);
  {
    // While in scope the dropped meta is listed; once it leaves scope its weak entry has expired,
    // and only kept remains.
    SegmentMeta dropped = registry->new_segment_meta(SegmentId::generate(), 2);
    EXPECT_EQ(registry->all().size(), 2u);
  }
  auto all = registry->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id(), kept.id());
  std::vector<std::string> files = kept.list_files();
  std::set<std::string> expected(files.begin(), files.end());
  // all_files must be exactly the kept meta's file list, temporary store included.
  EXPECT_EQ(registry->all_files(), expected);
}

TEST(SegmentMetaRegistryTest, ReadsMetaJsonEntries) {
  auto registry = SegmentMetaRegistry::create();
  struct Row {
    const char* json;
    const char* error;  // nullptr: accepted
  };
  // A missing deletes key is accepted like null; 4 deleted docs over a max_doc of 3, and -1 for
  // max_doc, are rejected.
  const Row rows[] = {
      {R"({"segment_id":"01234567-89ab-cdef-0123-456789abcdef","max_doc":3,"deletes":null})", nullptr},
      {R"({"segment_id":"01234567-89ab-cdef-0123-456789abcdef","max_doc":3})", nullptr},
      {R"({"segment_id":"01234567-89ab-cdef-0123-456789abcdef","max_doc":3,"deletes":{"num_deleted_docs":4,"opstamp":1}})",
       "There cannot be more deleted docs than there are docs."},
      {R"({"max_doc":3})", "missing field `segment_id`"},
      {R"({"segment_id":"01234567-89ab-cdef-0123-456789abcdef"})", "missing field `max_doc`"},
      {R"({"segment_id":"01234567-89ab-cdef-0123-456789abcdef","max_doc":-1})", "invalid value for field `max_doc`: expected u32"},
      {R"({"segment_id":"nope","max_doc":3})", "invalid segment id \"nope\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // Accepted rows must have the temporary-store flag off, since track gives parsed records a
    // false flag.
    auto meta = registry->track_json(nlohmann::json::parse(row.json));
    if (row.error == nullptr) {
      ASSERT_TRUE(meta) << meta.error();
      EXPECT_FALSE(meta->include_temp_doc_store());
    } else {
      ASSERT_FALSE(meta);
      EXPECT_EQ(meta.error(), row.error);
    }
  }
}

}  // namespace
}  // namespace morvane
