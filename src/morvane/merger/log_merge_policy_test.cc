/*
 * Checks LogMergePolicy's default settings and, through one table of cases, how it groups segments
 * into levels and which levels it returns. Each case describes its segments by max_doc and deleted
 * count and builds real SegmentMeta values from a shared registry. It runs the policy with default
 * settings, except for an optional deleted-ratio threshold. The expected candidates are written as
 * positions in the case's segment list and turned into the generated ids before the comparison.
 */
#include "morvane/merger/log_merge_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morvane::merger {
namespace {

// Pins every default, so a change to any field of LogMergePolicySettings fails here first.
TEST(LogMergePolicyTest, DefaultSettingsAreThisSystemsValues) {
  const LogMergePolicySettings settings = LogMergePolicy().settings();
  EXPECT_EQ(settings.min_num_segments, 8u);
  EXPECT_EQ(settings.max_docs_before_merge, 10'000'000u);
  EXPECT_EQ(settings.min_layer_size, 10'000u);
  EXPECT_EQ(settings.level_log_size, 0.75);
  EXPECT_EQ(settings.del_docs_ratio_before_merge, 1.0f);
}

// One segment of a case: its max_doc and how many of its documents are deleted. The live-count
// case expects the size limit to apply to 10,000,005 - 5 = 10,000,000 documents.
struct SegmentSpec {
  uint32_t max_doc;
  uint32_t num_deleted = 0;
};

std::vector<SegmentSpec> repeat(size_t n, SegmentSpec spec) {
  return std::vector<SegmentSpec>(n, spec);
}

// Takes `a` by value so it can append to its own copy and return it, which lets calls nest as in
// concat(concat(x, y), z).
std::vector<SegmentSpec> concat(std::vector<SegmentSpec> a, const std::vector<SegmentSpec>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct PolicyCase {
  std::string name;
  std::vector<SegmentSpec> segments;
  // Each candidate as positions in `segments`, in the expected id order.
  std::vector<std::vector<size_t>> expected;
  std::optional<float> del_docs_ratio;  // overrides the default setting
};

TEST(LogMergePolicyTest, LevelsAndCandidates) {
  // Expected positions follow the policy's order. In the eight-small case all sizes clip to 10,000
  // and share one level, and the ids come out by max_doc descending: 800 at position 1, then 700
  // at position 6, down to 100 at position 0.
  const std::vector<PolicyCase> cases = {
      {"no segments", {}, {}, std::nullopt},
      {"eight small segments give one candidate, largest first",
       {{100}, {800}, {300}, {400}, {500}, {600}, {700}, {200}},
       {{1, 6, 5, 4, 3, 2, 7, 0}},
       std::nullopt},
      {"seven small segments give none", repeat(7, {500}), {}, std::nullopt},
      {"sixteen small segments form one level",
       repeat(16, {50}),
       {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
       std::nullopt},
      {"equal sizes keep their input order",
       repeat(8, {1'000}),
       {{0, 1, 2, 3, 4, 5, 6, 7}},
       std::nullopt},
      // log2(1e6) - log2(1e4) is about 6.6, far above 0.75: the large segment
      // sits alone in its level, so the seven others do not reach eight.
      {"1,000,000 and 10,000 fall in different levels",
       concat({{1'000'000}}, repeat(7, {10'000})),
       {},
       std::nullopt},
      // 6,000 is clipped to the minimum layer size 10,000: one level of eight.
      {"10,000 and 6,000 fall in one level",
       concat(repeat(4, {10'000}), repeat(4, {6'000})),
       {{0, 1, 2, 3, 4, 5, 6, 7}},
       std::nullopt},
      // 2^0.75 is about 1.68: 16,000 stays in the level opened by 20,000 while
      // 11,000 (ratio about 1.82) opens the next one.
      {"a level spans less than level_log_size",
       concat(concat(repeat(4, {20'000}), repeat(4, {16'000})), repeat(8, {11'000})),
       {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}},
       std::nullopt},
      {"two full levels, larger first",
       concat(repeat(8, {1'000}), repeat(8, {100'000})),
       {{8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7}},
       std::nullopt},
      {"more than 10,000,000 live documents are never merged",
       repeat(8, {10'000'001}),
       {},
       std::nullopt},
      {"10,000,000 live documents still merge",
       repeat(8, {10'000'000}),
       {{0, 1, 2, 3, 4, 5, 6, 7}},
       std::nullopt},
      {"the live count decides the size limit",
       repeat(8, {10'000'005, 5}),
       {{0, 1, 2, 3, 4, 5, 6, 7}},
       std::nullopt},
      {"an oversized segment is left out of its level",
       concat(repeat(7, {10'000'000}), {{10'000'001}}),
       {},
       std::nullopt},
      {"with ratio 1.0 even a fully deleted segment does not trigger",
       {{100, 100}},
       {},
       std::nullopt},
      {"a ratio above the setting triggers the level", {{1'000, 600}, {900}}, {{0, 1}}, 0.5f},
      {"a ratio equal to the setting does not trigger", {{1'000, 500}, {900}}, {}, 0.5f},
      {"only the triggering level is a candidate", {{1'000'000}, {1'000, 600}}, {{1}}, 0.5f},
      {"max_doc 0 does not trigger a zero ratio", {{0}}, {}, 0.0f},
      {"max_doc 0 triggers a negative ratio", {{0}}, {{0}}, -0.1f},
  };
  // One registry serves every case, but each segment gets a newly generated id, so the expected
  // candidates must be rebuilt from this case's metas.
  std::shared_ptr<SegmentMetaRegistry> registry = SegmentMetaRegistry::create();
  for (const PolicyCase& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::vector<SegmentMeta> metas;
    for (const SegmentSpec& spec : test_case.segments) {
      SegmentMeta meta = registry->new_segment_meta(SegmentId::generate(), spec.max_doc);
      // Segments without deletes keep the meta as created; only a nonzero count replaces it with
      // one carrying deletes.
      if (spec.num_deleted > 0) meta = meta.with_delete_meta(spec.num_deleted, 1);
      metas.push_back(meta);
    }
    LogMergePolicySettings settings;
    // Only the deleted-ratio threshold varies per case; every other setting stays at its default.
    if (test_case.del_docs_ratio) settings.del_docs_ratio_before_merge = *test_case.del_docs_ratio;
    const std::vector<MergeCandidate> actual =
        LogMergePolicy(settings).compute_merge_candidates(metas);

    std::vector<MergeCandidate> expected;
    for (const std::vector<size_t>& positions : test_case.expected) {
      MergeCandidate candidate;
      for (size_t position : positions) candidate.segment_ids.push_back(metas[position].id());
      expected.push_back(std::move(candidate));
    }
    // Asserting the size first keeps the indexed loop below within both vectors; each mismatch
    // then names its candidate index.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(actual[i], expected[i]) << "candidate " << i;
    }
  }
}

}  // namespace
}  // namespace morvane::merger
