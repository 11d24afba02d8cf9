// The built-in scenarios, ordered by name. Each takes its input (the fixed
// reports come from testing/scenario_reports, which also seeds the fuzzers),
// calls one library operation and stops at its first failed comparison.
#include "testing/role_model.hpp"
#include "testing/scenario_reports.hpp"

#include <kadu_package/testing/sample_builder.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_profile {
namespace {

using kadu_package::testing::sample;

// Points into `report.groups`, so the result is good only while the report lives and its groups
// stay put; nullptr when no group has that name.
const GroupSummary* find_group(const QueryReport& report, std::string_view name) {
  const auto found = std::ranges::find(report.groups, name, &GroupSummary::name);
  return found == report.groups.end() ? nullptr : &*found;
}

// Both ends are included and `first` must not exceed `last`. Each call advances the generator, so
// reordering or adding calls changes every later case of a scenario.
std::uint32_t draw(std::mt19937_64& generator, std::uint32_t first, std::uint32_t last) {
  return std::uniform_int_distribution<std::uint32_t>(first, last)(generator);
}

// The expected 20 and 30 are cycles per invocation, not raw durations. Both samples must share one
// key: if "invocations" or "reason" stayed among the dimensions, samples that differ in them would
// split into separate measurements.
TEST(Scenarios, calibration_normalizes_merged_invocations_and_excludes_graph_metadata) {
  const ProfileReport report = testing::merged_invocations_report();

  const auto database = calibrate_profiles({&report, 1}, "kadu5", "test-build");
  ASSERT_TRUE(database.has_value());
  ASSERT_EQ(database->measurements.size(), 1U);
  const CalibrationMeasurement& measurement = database->measurements.front();
  ASSERT_EQ(measurement.samples, 2U);
  ASSERT_EQ(measurement.minimum_cycles, 20U);
  ASSERT_EQ(measurement.maximum_cycles, 30U);
  ASSERT_TRUE(!measurement.key.dimensions.contains("invocations"))
      << R"(assertion failed: !measurement.key.dimensions.contains_key("invocations"))";
  ASSERT_TRUE(!measurement.key.dimensions.contains("reason"))
      << R"(assertion failed: !measurement.key.dimensions.contains_key("reason"))";
}

TEST(Scenarios, common_origin_does_not_turn_first_exchange_skew_into_later_skew) {
  const ProfileReport report = testing::skewed_entry_report();
  Query compute_samples;
  compute_samples.kind = ProfileStepKind::Compute;
  compute_samples.shared_clock = true;
  compute_samples.sample_limit = 2;

  const QueryReport result = query(report, compute_samples);
  // The size comes first because all_of holds for an empty list and would then prove nothing about
  // the offsets.
  ASSERT_EQ(result.samples.size(), 2U);
  ASSERT_TRUE(std::ranges::all_of(result.samples, [](const SampleRecord& listed) {
    return listed.offset == 50;
  })) << "assertion failed: result.samples.iter().all(|sample| sample.offset == 50)";
  // front() of an empty vector is undefined, and this assertion leaves the test before it is
  // reached.
  ASSERT_FALSE(result.groups.empty());
  ASSERT_EQ(result.groups.front().phase_cycles, 10U);
}

// The offset asked for lies inside the sample rather than at its start: 12 has to find the one
// that begins at 10.
TEST(Scenarios, filters_by_normalized_time_and_metadata_across_counter_wrap) {
  const ProfileReport report = testing::wrapped_counter_report();
  Query running_block_one;
  running_block_one.at_offset = 12;
  running_block_one.metadata = {{"block", "1"}};
  running_block_one.sample_limit = 1;

  const QueryReport result = query(report, running_block_one);
  ASSERT_EQ(result.matched_sample_count, 1U);
  ASSERT_FALSE(result.samples.empty());
  ASSERT_EQ(result.samples.front().phase, 1U);
  ASSERT_EQ(result.samples.front().offset, 10U);
}

TEST(Scenarios, groups_by_semantic_metadata_value) {
  const ProfileReport report = testing::two_block_report();
  Query by_block;
  by_block.group_by = GroupBy::Metadata;
  by_block.metadata_key = "block";

  const QueryReport result = query(report, by_block);
  // The indexing below needs exactly two groups. Their order is part of the expectation too: "1"
  // comes before "0", so this is not ascending order by name.
  ASSERT_EQ(result.groups.size(), 2U);
  ASSERT_EQ(result.groups[0].name, "1");
  ASSERT_EQ(result.groups[1].name, "0");
  ASSERT_EQ(result.groups[0].dimensions,
            (Dimensions{{"metadataKey", "block"}, {"metadataValue", "1"}}));
  ASSERT_EQ(result.groups[1].dimensions,
            (Dimensions{{"metadataKey", "block"}, {"metadataValue", "0"}}));
}

// Work counts the cycles of all tiles while phase cycles count overlapping time once, so 50 cycles
// of work in a 30-cycle phase average 50 / 30 active tiles. The comparison is exact, and the
// literal is the double nearest to that quotient.
TEST(Scenarios, groups_parallel_samples_by_kernel) {
  const ProfileReport report = testing::parallel_kernel_report();

  const QueryReport result = query(report, Query{});
  ASSERT_EQ(result.groups.size(), 1U);
  ASSERT_EQ(result.groups[0].phase_cycles, 30U);
  ASSERT_EQ(result.groups[0].work_cycles, 50U);
  ASSERT_EQ(result.groups[0].average_active_tiles, 1.6666666666666667);
  ASSERT_EQ(result.profile_span_cycles, 30U);
}

// Repeats that follow one another add to the phase cycles, here 20 in all, and the average is
// taken over that sum: 36 / 20 = 1.8.
TEST(Scenarios, phase_cycles_include_sequential_repeated_operations) {
  const ProfileReport report = testing::sequential_repeats_report();

  const QueryReport result = query(report, Query{});
  ASSERT_FALSE(result.groups.empty());
  ASSERT_EQ(result.groups[0].phase_cycles, 20U);
  ASSERT_EQ(result.groups[0].work_cycles, 36U);
  ASSERT_EQ(result.groups[0].average_active_tiles, 1.8);
}

TEST(Scenarios, randomized_exchange_role_accounting_tracks_simultaneous_intervals) {
  // The constant seed repeats the same cases on every run with the same standard library; the
  // distributions may draw differently under another one.
  std::mt19937_64 generator(0x6b6164752d726f6cULL);
  constexpr ExchangeActivityKind k_kinds[] = {
      ExchangeActivityKind::Send, ExchangeActivityKind::Receive, ExchangeActivityKind::PartnerBusy};
  for (int case_number = 0; case_number < 256; ++case_number) {
    const std::uint32_t event_cycles = draw(generator, 1, 200);
    const std::uint32_t activity_count = draw(generator, 0, 40);
    std::vector<ProfileExchangeActivity> activities;
    for (std::uint32_t index = 0; index < activity_count; ++index) {
      // Starting before the last cycle leaves room for an end of at least start + 1, so each
      // activity covers one cycle or more and stays within the event. With event_cycles at 1, the
      // only choice is 0 to 1.
      const std::uint32_t start = draw(generator, 0, event_cycles - 1);
      // Drawn as unsigned and then narrowed, because uniform_int_distribution is not defined for
      // 8-bit types. The upper bound 2 must remain the last index of k_kinds.
      const auto kind =
          static_cast<std::uint8_t>(std::uniform_int_distribution<unsigned>(0, 2)(generator));
      const std::uint32_t end = draw(generator, start + 1, event_cycles);
      activities.push_back({k_kinds[kind], start, end});
    }
    // Activities may overlap or be absent altogether, and the library must agree with the test's
    // own model in those cases too.
    ASSERT_EQ(exchange_role_cycles(activities, event_cycles),
              testing::per_cycle_roles(activities, event_cycles));
  }
}

// Tiles enter at different times but leave their first step together, and the query without a
// shared clock must keep just the part after the latest entry. With starts 1000 and 4000, boundary
// 4500 and work 300, the retained wait is 500 and the span 800; compute then begins at offset 500.
TEST(Scenarios, randomized_queries_crop_one_common_initial_entry_span) {
  std::mt19937_64 generator(0x6b6164752d637270ULL);
  for (std::uint32_t case_number = 0; case_number < 64; ++case_number) {
    const std::string message = "case " + std::to_string(case_number);
    const std::uint32_t tile_count = draw(generator, 2, 32);
    std::vector<std::uint32_t> starts;
    starts.reserve(tile_count);
    for (std::uint32_t index = 0; index < tile_count; ++index) {
      starts.push_back(draw(generator, 1000, 10000));
    }
    const std::uint32_t latest_start = std::ranges::max(starts);
    // At least one cycle past the latest start, so every tile has a synchronization sample of
    // nonzero length and the retained wait is never 0.
    const std::uint32_t boundary = latest_start + draw(generator, 1, 2000);
    const std::uint32_t work = draw(generator, 1, 2000);

    ProfileReport report{.clock_hz = 1000000000, .tiles = {}};
    for (std::uint32_t index = 0; index < tile_count; ++index) {
      report.tiles.push_back(
          {index,
           {sample(0, ProfileStepKind::Synchronization, "", starts[index], boundary),
            sample(1, ProfileStepKind::Compute, "work", boundary, boundary + work)}});
    }
    Query by_kind;
    by_kind.group_by = GroupBy::Kind;
    Query shared_clock;
    shared_clock.shared_clock = true;
    const QueryReport aligned = query(report, by_kind);
    const QueryReport shared = query(report, shared_clock);

    const std::uint64_t retained_wait = boundary - latest_start;
    ASSERT_EQ(aligned.profile_span_cycles, retained_wait + work) << message;
    // Equality has to pass: when all the drawn starts are the same, there is no entry skew to
    // crop.
    ASSERT_GE(shared.profile_span_cycles, aligned.profile_span_cycles) << message;
    const GroupSummary* synchronization = find_group(aligned, "synchronization");
    ASSERT_NE(synchronization, nullptr) << message;
    ASSERT_EQ(synchronization->first_offset, 0U) << message;
    ASSERT_EQ(synchronization->maximum_cycles, retained_wait) << message;
    const GroupSummary* compute = find_group(aligned, "compute");
    ASSERT_NE(compute, nullptr) << message;
    ASSERT_EQ(compute->first_offset, retained_wait) << message;
  }
}

}  // namespace
}  // namespace kadu_profile
