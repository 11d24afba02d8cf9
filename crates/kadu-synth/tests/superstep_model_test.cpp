/*
 * Tests the generator of synthetic captures that are built from supersteps: its record and column
 * forms must agree, its timing must follow the compute, sync, exchange, idle order, and its knobs
 * must change what they name. Most tests build a report through `profile` and read it back.
 * `supersteps_of` regroups a tile's flat samples into supersteps for comparison across tiles,
 * while `walk_pairs` lines up two captures of one seed sample by sample. Captures are fixed by
 * their options and seed, so the numeric bounds below are checked against the same figures on each
 * run.
 */
#include <kadu_package/testing/column_difference.hpp>
#include <kadu_profile/kadu_profile.hpp>
#include <kadu_synth/superstep_model.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kadu_synth {
namespace {

using kadu_package::CycleSample;
using kadu_package::ProfileReport;
using kadu_package::ProfileStepKind;

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After a
// failure the caller goes on with an empty report.
ProfileReport profile(const SuperstepModelOptions& options) {
  auto report = superstep_profile(options);
  EXPECT_TRUE(report.has_value()) << report.error();
  return report.value_or(ProfileReport{});
}

// Leaves the subtraction to the library, since a counter that wraps gives a sample whose end
// reading is smaller than its start.
std::uint32_t length(const CycleSample& sample) {
  return kadu_profile::duration(sample);
}

// One superstep of one tile as its samples show it: the compute steps, then
// sync, exchange and (but for the last) idle, each with its place on the
// tile's unwrapped clock.
struct TileSuperstep {
  // These pointers lead into the sample vector given to `supersteps_of`, so the report that owns
  // it must outlive the supersteps and must not change meanwhile.
  std::vector<const CycleSample*> compute;
  // Null, like the exchange below, if the sample found at that place was of another kind.
  const CycleSample* sync = nullptr;
  const CycleSample* exchange = nullptr;
  const CycleSample* idle = nullptr;
  // The times are 64 bits wide and keep growing where the 32-bit readings start again from zero,
  // so they can be compared and ordered directly.
  std::uint64_t compute_start = 0;
  std::uint64_t compute_end = 0;
  std::uint64_t sync_end = 0;
  std::uint64_t exchange_end = 0;
  // Stays 0 when there is no idle step, so it means something only where `idle` is set.
  std::uint64_t idle_end = 0;
};

// The supersteps of `samples`, or a failure naming the first sample out of
// the compute+, sync, exchange, idle order. Times are the first reading
// plus the lengths before, so wrapping past 2^32 does not show.
std::vector<TileSuperstep> supersteps_of(const std::vector<CycleSample>& samples) {
  std::vector<TileSuperstep> supersteps;
  // Starts from the tile's own first reading rather than from 0. Tiles may enter the first
  // superstep at different times, and this keeps that skew, so that the common release at the end
  // of the sync can be compared between tiles.
  std::uint64_t clock = samples.empty() ? 0 : samples.front().start_cycle;
  std::size_t index = 0;
  while (index < samples.size()) {
    TileSuperstep step;
    step.compute_start = clock;
    while (index < samples.size() && samples[index].step.kind == ProfileStepKind::Compute) {
      step.compute.push_back(&samples[index]);
      clock += length(samples[index++]);
    }
    step.compute_end = clock;
    // Takes the next sample only if it is of the wanted kind. Otherwise the index, the clock and
    // `end` stay as they are, so a missing step does not swallow the sample that stands in its
    // place.
    const auto next = [&](ProfileStepKind kind, std::uint64_t& end) -> const CycleSample* {
      if (index >= samples.size() || samples[index].step.kind != kind) {
        return nullptr;
      }
      clock += length(samples[index]);
      end = clock;
      return &samples[index++];
    };
    EXPECT_FALSE(step.compute.empty()) << "sample " << index;
    step.sync = next(ProfileStepKind::Synchronization, step.sync_end);
    EXPECT_NE(step.sync, nullptr) << "sample " << index;
    step.exchange = next(ProfileStepKind::Exchange, step.exchange_end);
    EXPECT_NE(step.exchange, nullptr) << "sample " << index;
    // Has no EXPECT of its own, as the last superstep rightly ends without idle; the caller knows
    // the number of supersteps and checks which ones have it.
    step.idle = next(ProfileStepKind::Idle, step.idle_end);
    // Worked out before the push, which moves `step` away. Stopping at the first broken superstep
    // keeps one misplaced sample from setting off a failure for each one after it.
    const bool complete = !step.compute.empty() && step.sync != nullptr && step.exchange != nullptr;
    supersteps.push_back(std::move(step));
    if (!complete) {
      break;
    }
  }
  return supersteps;
}

// Each call to `profile` builds its report anew, so the equality compares two separate runs rather
// than one result with itself. The seed and the workload are then varied one at a time, which
// shows that each alone changes the outcome.
TEST(SuperstepModel, IsTheSameForTheSameOptionsOnly) {
  const SuperstepModelOptions options{.tiles = 8, .samples_per_tile = 120, .seed = 7};
  EXPECT_EQ(profile(options), profile(options));
  SuperstepModelOptions other_seed = options;
  other_seed.seed = 8;
  EXPECT_NE(profile(options), profile(other_seed));
  SuperstepModelOptions other_workload = options;
  other_workload.workload = 2;
  EXPECT_NE(profile(options), profile(other_workload));
}

// The model can be built directly as columns or as records. Converting the records with
// to_columnar and comparing the two ties both paths together, so a change to one that the other
// lacks fails here.
TEST(SuperstepModel, ColumnsAreThoseOfTheRecords) {
  const SuperstepModelOptions cases[] = {
      {.tiles = 8, .samples_per_tile = 120, .seed = 7},
      {.tiles = 3, .samples_per_tile = 700, .seed = 3, .workload = 5, .clock_hz = 0},
      {.tiles = 2, .samples_per_tile = 600000, .seed = 11},  // more than one chunk
      {.tiles = 4, .samples_per_tile = 1, .seed = 1},        // one superstep
      {.tiles = 5, .samples_per_tile = 0, .seed = 1},
      {.tiles = 0, .samples_per_tile = 10, .seed = 2},
      {.tiles = 6, .samples_per_tile = 300, .added_kernels = {"flash_attention"}},
  };
  for (const SuperstepModelOptions& options : cases) {
    SCOPED_TRACE(::testing::Message()
                 << options.tiles << " x " << options.samples_per_tile << " seed " << options.seed);
    const auto columns = superstep_columnar_profile(options);
    // Fatal, because the lines below dereference `columns`.
    ASSERT_TRUE(columns.has_value()) << columns.error();
    EXPECT_EQ(kadu_package::validate(*columns), std::nullopt);
    EXPECT_EQ(kadu_package::testing::column_difference(*columns,
                                                       kadu_package::to_columnar(profile(options))),
              std::nullopt);
    const ProfileReport report = profile(options);
    ASSERT_EQ(report.tiles.size(), options.tiles);
    for (const auto& tile : report.tiles) {
      // Compared with superstep_counts rather than with the requested number, because a tile holds
      // whole supersteps and may stop short of the request.
      EXPECT_EQ(tile.samples.size(), superstep_counts(options).samples_per_tile);
    }
  }
}

TEST(SuperstepModel, EverySuperstepComputesSynchronisesThenExchanges) {
  const SuperstepModelOptions cases[] = {
      {.tiles = 12, .samples_per_tile = 400, .seed = 3},
      {.tiles = 130, .samples_per_tile = 150, .seed = 9, .workload = 4},
      {.tiles = 5,
       .samples_per_tile = 2000,
       .seed = 1,
       .workload = 7,
       .added_kernels = {"moe_router"}},
  };
  for (const SuperstepModelOptions& options : cases) {
    SCOPED_TRACE(::testing::Message() << options.tiles << " x " << options.samples_per_tile
                                      << " workload " << options.workload);
    const ProfileReport report = profile(options);
    const SuperstepCounts counts = superstep_counts(options);
    // An added kernel puts extra compute steps on top of the requested number, so the upper bound
    // holds only without one.
    if (options.added_kernels.empty()) {
      // Whole supersteps of 3 to 7 steps, the last with no idle step.
      EXPECT_LE(counts.samples_per_tile, options.samples_per_tile);
      // The shortfall is less than one longest superstep of 7 steps: a request for 400 samples
      // must give from 394 to 400.
      EXPECT_GT(counts.samples_per_tile + 7, options.samples_per_tile);
    }
    std::vector<std::vector<TileSuperstep>> tiles;
    for (const auto& tile : report.tiles) {
      tiles.push_back(supersteps_of(tile.samples));
      // Fatal, since the loop over supersteps below indexes each tile's vector up to
      // counts.supersteps.
      ASSERT_EQ(tiles.back().size(), counts.supersteps);
      for (std::size_t index = 1; index < tile.samples.size(); ++index) {
        // Compares the raw readings, so it holds across a wrap too: a tile's samples leave no gap
        // and do not overlap.
        ASSERT_EQ(tile.samples[index].start_cycle, tile.samples[index - 1].end_cycle);
      }
    }
    // The supersteps are split into three epochs, and the floor of 1 avoids a division by zero
    // when there are fewer than three. With 100 supersteps an epoch has 33 phases.
    const std::uint64_t phases_per_epoch = std::max<std::uint64_t>(1, counts.supersteps / 3);
    std::set<std::uint32_t> epochs;
    for (std::size_t superstep = 0; superstep < counts.supersteps; ++superstep) {
      SCOPED_TRACE(::testing::Message() << "superstep " << superstep);
      const bool last = superstep + 1 == counts.supersteps;
      // Tile 0 is the reference the others are compared with; it is also compared with itself,
      // which costs nothing and keeps the loop simple.
      const TileSuperstep& first = tiles.front()[superstep];
      // This and `shortest_sync` gather over all tiles and are judged after the loop, because the
      // release time follows from the slowest tile, which is not known before.
      std::uint64_t slowest = 0;
      std::uint64_t shortest_sync = UINT64_MAX;
      for (const std::vector<TileSuperstep>& tile : tiles) {
        const TileSuperstep& step = tile[superstep];
        // One program on every tile, released together by the sync, and
        // starting the next superstep together.
        ASSERT_EQ(step.compute.size(), first.compute.size());
        for (std::size_t slot = 0; slot < step.compute.size(); ++slot) {
          EXPECT_EQ(step.compute[slot]->step.kernel, first.compute[slot]->step.kernel);
        }
        EXPECT_EQ(step.sync_end, first.sync_end);
        // Idle fills the gap up to the common start of the next superstep, so the last one has
        // none, and idle_end is compared only where there is one.
        EXPECT_EQ(step.idle != nullptr, !last);
        if (!last) {
          EXPECT_EQ(step.idle_end, first.idle_end);
        }
        // The first superstep is left out, as the tiles enter the capture at different times and
        // share a start only from the first release on.
        if (superstep > 0) {
          EXPECT_EQ(step.compute_start, first.compute_start);
        }
        slowest = std::max(slowest, step.compute_end);
        shortest_sync = std::min<std::uint64_t>(shortest_sync, length(*step.sync));
        // Phases advance every superstep, over three epochs.
        for (const CycleSample* sample : step.compute) {
          EXPECT_EQ(sample->step.phase, superstep % phases_per_epoch);
        }
        EXPECT_EQ(step.exchange->step.phase, superstep % phases_per_epoch);
        EXPECT_EQ(step.exchange->step.operation,
                  "exchange/" + std::to_string(superstep % phases_per_epoch));
        // The minimum puts supersteps left over by the division into the third epoch. With 100
        // supersteps, number 99 gives 99 / 33 = 3, which becomes epoch 2, while its phase is 99 %
        // 33 = 0.
        EXPECT_EQ(step.exchange->step.epoch,
                  std::min<std::uint64_t>(superstep / phases_per_epoch, 2));
        epochs.insert(step.exchange->step.epoch);
        EXPECT_EQ(step.exchange->step.exchange_event_cycles, length(*step.exchange));
        EXPECT_GE(step.exchange->step.exchange_activities.size(), 2U);
        EXPECT_LE(step.exchange->step.exchange_activities.size(), 6U);
        for (const auto& activity : step.exchange->step.exchange_activities) {
          EXPECT_LT(activity.start_cycle, activity.end_cycle);
          // Activity times count from the start of their exchange, not on the tile's clock, so the
          // length of the exchange is their upper limit.
          EXPECT_LE(activity.end_cycle, length(*step.exchange));
        }
      }
      // The sync absorbs the imbalance: the slowest tile waits only for the
      // release, every other tile also for the slowest.
      EXPECT_GE(shortest_sync, 40U);
      EXPECT_LE(shortest_sync, 71U);
      // If the slowest tile stops computing at 5000 and syncs for 50 cycles, the release is at
      // 5050, and a tile that was done at 4200 must show a sync of 850. The shortest sync
      // therefore belongs to the slowest tile.
      EXPECT_EQ(first.sync_end, slowest + shortest_sync);
    }
    // A capture of one or two supersteps reaches just as many epochs.
    EXPECT_EQ(epochs.size(), std::min<std::size_t>(3, counts.supersteps));
    for (const auto& tile : report.tiles) {
      for (const CycleSample& sample : tile.samples) {
        ASSERT_EQ(sample.step.metadata.size(), 2U);
        EXPECT_EQ(sample.step.metadata[0].name, "block");
        EXPECT_EQ(sample.step.metadata[1].name, "invocations");
        // Holds both ways: a compute step must name its kernel, and a step of another kind must
        // not. `walk_pairs` leans on the second half when it skips by kernel name.
        EXPECT_EQ(sample.step.kernel.empty(), sample.step.kind != ProfileStepKind::Compute);
        EXPECT_GE(length(sample), 1U);
      }
    }
  }
}

TEST(SuperstepModel, HotTilesComputeLongerAndSomeCountersWrap) {
  const SuperstepModelOptions options{.tiles = 400, .samples_per_tile = 300, .seed = 5};
  const ProfileReport report = profile(options);
  const std::vector<std::uint32_t> hot = superstep_hot_tiles(options.workload, options.tiles);
  ASSERT_EQ(hot.size(), 4U);  // one per 100 tiles
  std::vector<std::uint64_t> compute(options.tiles);
  std::uint64_t wrapped_tiles = 0;
  for (std::uint32_t tile = 0; tile < options.tiles; ++tile) {
    bool wrapped = false;
    for (const CycleSample& sample : report.tiles[tile].samples) {
      compute[tile] += sample.step.kind == ProfileStepKind::Compute ? length(sample) : 0;
      // An end reading below the start marks the sample in which the 32-bit counter passed its
      // top.
      wrapped = wrapped || sample.end_cycle < sample.start_cycle;
    }
    wrapped_tiles += wrapped ? 1U : 0U;
  }
  // Sorts a copy, because `compute` is indexed by tile number further down.
  std::vector<std::uint64_t> sorted = compute;
  std::ranges::sort(sorted);
  // The median rather than the mean is the yardstick: 4 hot tiles among 400 hardly move it, so the
  // ordinary tiles keep shares near 1.
  const auto median = static_cast<double>(sorted[sorted.size() / 2]);
  for (std::uint32_t tile = 0; tile < options.tiles; ++tile) {
    SCOPED_TRACE(::testing::Message() << "tile " << tile);
    const double share = static_cast<double>(compute[tile]) / median;
    // Relies on superstep_hot_tiles returning its tiles in ascending order, which a binary search
    // needs.
    if (std::ranges::binary_search(hot, tile)) {
      EXPECT_GT(share, 1.08);  // a third of the kernels 1.3 to 1.6 times heavier
    } else {
      EXPECT_GT(share, 0.92);  // load imbalance of 0.94 to 1.06
      EXPECT_LT(share, 1.08);
    }
  }
  // At least one tile must wrap, or the captures would not exercise wrapping at all; the upper
  // bound of 5 in 400 keeps it rare.
  EXPECT_GE(wrapped_tiles, 1U);
  EXPECT_LE(wrapped_tiles, 5U);
  // On the common time base the crop removes only the entry skew.
  const auto result = kadu_profile::query(report, {});
  EXPECT_GT(result.matched_sample_count, result.sample_count * 95 / 100);
}

// Walks two captures of one workload and seed sample by sample; `changed`
// may hold extra compute steps of `added`, skipped. Calls `compare` with
// each pair of samples at the same place.
template <class Compare>
void walk_pairs(const ProfileReport& base, const ProfileReport& changed, const std::string& added,
                Compare compare) {
  // A fatal failure in here ends this function but not the calling test, which goes on to check
  // its counts.
  ASSERT_EQ(base.tiles.size(), changed.tiles.size());
  for (std::size_t tile = 0; tile < base.tiles.size(); ++tile) {
    const auto& before = base.tiles[tile].samples;
    const auto& after = changed.tiles[tile].samples;
    std::size_t other = 0;
    for (const CycleSample& sample : before) {
      // The test for an empty `added` matters: sync, exchange and idle samples have an empty
      // kernel name, so without it they would be skipped as if they were added steps.
      while (other < after.size() && !added.empty() && after[other].step.kernel == added) {
        ++other;
      }
      // Checked before each access below, as `after` may run out first.
      ASSERT_LT(other, after.size());
      ASSERT_EQ(sample.step.kind, after[other].step.kind);
      ASSERT_EQ(sample.step.kernel, after[other].step.kernel);
      compare(static_cast<std::uint32_t>(tile), sample, after[other]);
      ++other;
    }
    // Skips added steps that follow the last base sample, so that the check below fails only for
    // samples left unmatched.
    while (other < after.size() && !added.empty() && after[other].step.kernel == added) {
      ++other;
    }
    EXPECT_EQ(other, after.size());
  }
}

TEST(SuperstepModel, EachKnobChangesOnlyWhatItNames) {
  // The cases copy these options, seed included, and change one knob each, so any difference from
  // `base` comes from that knob and not from new noise.
  const SuperstepModelOptions base_options{.tiles = 24, .samples_per_tile = 600, .seed = 4};
  const ProfileReport base = profile(base_options);
  // Has to be a kernel the workload runs, or the slower and faster cases would have no step to
  // change.
  const std::string kernel = superstep_model_kernels(base_options.workload).front();
  struct Case {
    std::string name;
    SuperstepModelOptions options;
    std::string kernel;  // the one made slower, or added
    std::optional<std::uint32_t> tile;
    // One plus the percent over 100, so -20 gives 0.8. It stays 1 for the added kernel, whose case
    // leaves the existing steps alone.
    double factor = 1;
  };
  SuperstepModelOptions slower_kernel = base_options;
  slower_kernel.slower_kernels = {{kernel, 3}};
  SuperstepModelOptions faster_kernel = base_options;
  faster_kernel.slower_kernels = {{kernel, -20}};
  SuperstepModelOptions slower_tile = base_options;
  slower_tile.slower_tiles = {{7, 10}};
  SuperstepModelOptions added = base_options;
  added.added_kernels = {"flash_attention"};
  const Case cases[] = {
      {"kernel 3 % slower", slower_kernel, kernel, std::nullopt, 1.03},
      {"kernel 20 % faster", faster_kernel, kernel, std::nullopt, 0.8},
      {"tile 10 % slower", slower_tile, "", 7, 1.1},
      {"kernel added", added, "flash_attention", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileReport changed = profile(c.options);
    // Decides how c.kernel is read: as the kernel to skip in the walk when it was added, or as the
    // one whose lengths must change.
    const bool adds = !c.options.added_kernels.empty();
    std::uint64_t named = 0;
    std::uint64_t moved_syncs = 0;
    walk_pairs(base, changed, adds ? c.kernel : "",
               [&](std::uint32_t tile, const CycleSample& before, const CycleSample& after) {
                 const std::uint32_t was = length(before);
                 const std::uint32_t is = length(after);
                 switch (before.step.kind) {
                   case ProfileStepKind::Compute:
                     // An empty c.tile equals no tile, and an empty c.kernel matches no compute
                     // step, so each case selects by one of them. Each rounding is off by at most
                     // 0.5, and the first is scaled by the factor: at 1.03 the two may differ by
                     // 1.015. A drawn 1000.4 gives 1000 and 1030, and 1.03 * 1000 is 1030.
                     if ((!adds && before.step.kernel == c.kernel) || c.tile == tile) {
                       // Both lengths are rounded from one drawn length.
                       EXPECT_NEAR(is, c.factor * was, 0.5 + 0.5 * c.factor + 1e-9);
                       // A short step can round to the same length as before, so the changed ones
                       // are counted and the test asks for at least one.
                       named += is != was ? 1U : 0U;
                     } else {
                       EXPECT_EQ(is, was) << before.step.kernel << " on tile " << tile;
                     }
                     break;
                   case ProfileStepKind::Synchronization:
                     // Syncs may grow, shrink or stay, depending on whether the change moves the
                     // slowest tile, so they too are counted and not compared one by one.
                     moved_syncs += is != was ? 1U : 0U;
                     break;
                   case ProfileStepKind::Exchange:
                     // Exchange and idle keep their lengths: a change in compute time is taken up
                     // in the sync and does not spread to the steps after it.
                     EXPECT_EQ(is, was);
                     EXPECT_EQ(after.step.exchange_activities, before.step.exchange_activities);
                     break;
                   case ProfileStepKind::Idle:
                     EXPECT_EQ(is, was);
                     break;
                 }
                 EXPECT_EQ(after.step.metadata, before.step.metadata);
                 EXPECT_EQ(after.step.phase, before.step.phase);
                 EXPECT_EQ(after.step.epoch, before.step.epoch);
               });
    EXPECT_GT(moved_syncs, 0U);  // the sync absorbs the change
    if (adds) {
      // About a quarter of the supersteps run the added kernel, on every tile.
      std::uint64_t runs = 0;
      // One tile is enough, since the tiles run one program, as the test of the superstep order
      // checks.
      for (const CycleSample& sample : changed.tiles.front().samples) {
        runs += sample.step.kernel == c.kernel ? 1U : 0U;
      }
      const double share =
          static_cast<double>(runs) / static_cast<double>(superstep_counts(c.options).supersteps);
      EXPECT_GT(share, 0.1);
      EXPECT_LT(share, 0.5);
    } else {
      EXPECT_GT(named, 0U);
    }
  }
}

TEST(SuperstepModel, RefusesKnobsThatNameNothing) {
  const std::vector<std::string> runs = superstep_model_kernels(1);
  std::string absent;  // a kernel of the synthetic set that workload 1 does not run
  for (const char* name :
       {"gemm_f16",  "gemm_f32", "gemm_i8",   "conv2d_3x3",   "conv2d_1x1",  "conv1d",
        "depthwise", "softmax",  "layernorm", "rmsnorm",      "gelu",        "relu",
        "silu",      "add",      "mul",       "reduce_sum",   "reduce_max",  "transpose",
        "gather",    "scatter",  "embedding", "attention_qk", "attention_v", "rotary",
        "dropout",   "cast_f16", "cast_f32",  "copy",         "fill",        "topk",
        "argmax",    "pool_max", "pool_avg",  "batchnorm",    "matmul_bias", "fused_mlp"}) {
    // Keeps the last name that is missing from the workload; any such name would do.
    if (std::ranges::find(runs, name) == runs.end()) {
      absent = name;
    }
  }
  // Without an absent name the two cases built on it would test an empty name instead, so the test
  // stops here.
  ASSERT_FALSE(absent.empty());
  const std::string kernel = runs.front();
  struct Case {
    std::string name;
    SuperstepModelOptions options;
    std::string message;  // empty: accepted
  };
  // The kernels were read for workload 1 while the cases leave the workload unset, so the table
  // relies on 1 being the default. Comparisons with a NaN are false, so that case fails only a
  // check that asks whether the percent lies inside its range. With 4 tiles, tile 3 is the last
  // accepted and 4 the first refused.
  const Case cases[] = {
      {"unknown kernel", {.slower_kernels = {{"nope", 3}}}, "runs no such kernel; it runs "},
      {"kernel the workload does not run", {.slower_kernels = {{absent, 3}}}, "runs no such"},
      {"an added kernel may be slower",
       {.slower_kernels = {{"new_op", 3}}, .added_kernels = {"new_op"}},
       ""},
      {"a kernel of the set the workload does not run may be added",
       {.added_kernels = {absent}},
       ""},
      {"percent of -100", {.slower_kernels = {{kernel, -100}}}, "above -100"},
      {"percent too large", {.slower_kernels = {{kernel, 1000.5}}}, "at most 1000"},
      {"percent not a number", {.slower_kernels = {{kernel, std::nan("")}}}, "above -100"},
      {"kernel twice", {.slower_kernels = {{kernel, 3}, {kernel, 4}}}, "given twice"},
      {"tile outside", {.tiles = 4, .slower_tiles = {{4, 3}}}, "has 4 tiles, 0 to 3"},
      {"tile twice", {.slower_tiles = {{1, 3}, {1, 5}}}, "given twice"},
      {"last tile", {.tiles = 4, .slower_tiles = {{3, 3}}}, ""},
      {"added kernel it runs", {.added_kernels = {kernel}}, "runs it already"},
      {"added kernel without a name", {.added_kernels = {""}}, "needs a name"},
      {"added kernel with a newline", {.added_kernels = {"a\nb"}}, "no control character"},
      {"added twice", {.added_kernels = {"x", "x"}}, "given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> problem = superstep_model_problem(c.options);
    // Builds even when a problem was reported, to show that the builder refuses the same options
    // as the check.
    const auto built = superstep_columnar_profile(c.options);
    if (c.message.empty()) {
      EXPECT_EQ(problem, std::nullopt);
      EXPECT_TRUE(built.has_value());
    } else {
      ASSERT_TRUE(problem.has_value());
      EXPECT_NE(problem->find(c.message), std::string::npos) << *problem;
      ASSERT_FALSE(built.has_value());
      // The builder must return the very text of superstep_model_problem, so a caller sees one
      // message whichever of the two is asked.
      EXPECT_EQ(built.error(), *problem);
    }
  }
}

}  // namespace
}  // namespace kadu_synth
