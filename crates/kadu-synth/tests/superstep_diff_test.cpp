// The superstep model against the diff's noise test: an injected change is
// found where it was made and nowhere else, and two runs of one workload
// differ by noise alone.
#include <kadu_profile/diff.hpp>
#include <kadu_synth/superstep_model.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kadu_synth {
namespace {

using kadu_package::ProfileStepKind;
using kadu_profile::ChangeStatus;
using kadu_profile::DiffReport;
using kadu_profile::GroupBy;
using kadu_profile::Query;

kadu_package::ColumnarProfile capture(const SuperstepModelOptions& options) {
  auto columns = superstep_columnar_profile(options);
  EXPECT_TRUE(columns.has_value()) << columns.error();
  return columns.value_or(kadu_package::ColumnarProfile{});
}

Query compute_by(GroupBy group_by) {
  Query query;
  query.kinds = {ProfileStepKind::Compute};
  query.group_by = group_by;
  return query;
}

// The groups `diff` calls slower or faster, "name:status" each.
std::vector<std::string> flagged(const DiffReport& diff) {
  std::vector<std::string> names;
  for (const kadu_profile::GroupChange& group : diff.groups) {
    if (group.status == ChangeStatus::Slower || group.status == ChangeStatus::Faster) {
      names.push_back(group.name + ":" +
                      std::string(kadu_profile::change_status_name(group.status)));
    }
  }
  return names;
}

// Large enough that a 3 % change of one kernel or tile stands far beyond
// noise (about 2 % of a kernel's spread of 3 % to 8 % per step, times the
// tiles' loads), small enough for a unit test: 32 tiles of about 1500
// samples.
SuperstepModelOptions run(std::uint64_t seed) {
  return {.tiles = 32, .samples_per_tile = 1500, .seed = seed};
}

TEST(SuperstepDiff, AThreePercentSlowerKernelIsFlaggedAndNothingElse) {
  // Base seed A against new seed B with the change, so the noise differs
  // too. Each pair slows another kernel, from the most to the least used.
  const std::vector<std::string> kernels = superstep_model_kernels(1);
  for (std::uint64_t pair = 0; pair < 6; ++pair) {
    const std::uint64_t base_seed = 2 * pair + 1;
    const std::string kernel = kernels[(pair * 7) % kernels.size()];
    SCOPED_TRACE(::testing::Message()
                 << "seeds " << base_seed << " and " << base_seed + 1 << ", kernel " << kernel);
    const kadu_package::ColumnarProfile base = capture(run(base_seed));
    SuperstepModelOptions slower_kernel = run(base_seed + 1);
    slower_kernel.slower_kernels = {{kernel, 3}};
    const DiffReport by_kernel =
        kadu_profile::diff_captures(base, capture(slower_kernel), compute_by(GroupBy::Kernel), {});
    EXPECT_EQ(flagged(by_kernel), std::vector<std::string>{kernel + ":slower"});
    EXPECT_GE(by_kernel.tested_groups, kernels.size());

    // Per tile, one tile 3 % slower shows in its figures alone. A tile's
    // compute steps mix kernels of 150 to 4500 cycles, a spread beside which
    // 3 % is too small for a rank test of about 700 steps a side: it flags
    // nothing else, and need not flag the tile.
    const std::uint32_t tile = static_cast<std::uint32_t>(pair * 5 % 32);
    SuperstepModelOptions slower_tile = run(base_seed + 1);
    slower_tile.slower_tiles = {{tile, 3}};
    // On the shared clock, so that no tile's entry is cropped by another
    // seed's skew.
    Query per_tile = compute_by(GroupBy::Tile);
    per_tile.shared_clock = true;
    const DiffReport by_tile =
        kadu_profile::diff_captures(base, capture(slower_tile), per_tile, {});
    const std::string tile_name = "tile " + std::to_string(tile);
    for (const std::string& name : flagged(by_tile)) {
      EXPECT_EQ(name, tile_name + ":slower");
    }
    for (const kadu_profile::GroupChange& group : by_tile.groups) {
      SCOPED_TRACE(group.name);
      ASSERT_TRUE(group.percent.has_value());
      if (group.name == tile_name) {
        EXPECT_NEAR(*group.percent, 3, 1.5);
      } else {
        // Noise over ~700 steps, its standard deviation about 0.35 %.
        EXPECT_LT(std::abs(*group.percent), 1.5);
      }
    }
    EXPECT_EQ(by_tile.tested_groups, 32U);
  }
}

TEST(SuperstepDiff, TwoRunsOfOneWorkloadFlagNothingBeyondTheFalsePositiveRate) {
  // Under no change every group's two samples come from one distribution in
  // the same strata (tile, superstep), which leaves the rank test
  // conservative; Holm's correction holds the chance that a pair flags any
  // group to alpha = 0.05. Over 20 independent pairs the number of pairs
  // flagging something is then at most Binomial(20, 0.05): 1 expected, and
  // 4 or more with probability below 0.016. The captures are fixed by their
  // seeds, so the count below is one fixed number, not a draw per run.
  constexpr std::uint64_t k_pairs = 20;
  constexpr std::uint64_t k_bound = 3;
  std::uint64_t flagging_pairs = 0;
  std::vector<std::string> seen;
  for (std::uint64_t pair = 0; pair < k_pairs; ++pair) {
    const std::uint64_t base_seed = 100 + 2 * pair;
    const DiffReport diff = kadu_profile::diff_captures(
        capture(run(base_seed)), capture(run(base_seed + 1)), compute_by(GroupBy::Kernel), {});
    const std::vector<std::string> names = flagged(diff);
    flagging_pairs += names.empty() ? 0U : 1U;
    for (const std::string& name : names) {
      seen.push_back("seeds " + std::to_string(base_seed) + ": " + name);
    }
  }
  EXPECT_LE(flagging_pairs, k_bound) << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace kadu_synth
