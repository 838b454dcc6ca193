#include "morvane/merger/log_merge_policy.h"

#include <gtest/gtest.h>

namespace morvane::merger {
namespace {

TEST(LogMergePolicyTest, DefaultSettings) {
  const LogMergePolicySettings settings = LogMergePolicy().settings();
  EXPECT_EQ(settings.min_num_segments, 8u);
  EXPECT_EQ(settings.max_docs_before_merge, 10'000'000u);
  EXPECT_EQ(settings.min_layer_size, 10'000u);
  EXPECT_EQ(settings.level_log_size, 0.75);
  EXPECT_EQ(settings.del_docs_ratio_before_merge, 1.0f);
}

}  // namespace
}  // namespace morvane::merger
