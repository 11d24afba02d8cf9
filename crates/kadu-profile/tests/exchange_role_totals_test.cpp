#include "testing/varied_reports.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace kadu_profile {
namespace {

constexpr auto k_send = ExchangeActivityKind::Send;
constexpr auto k_receive = ExchangeActivityKind::Receive;
constexpr auto k_busy = ExchangeActivityKind::PartnerBusy;

CycleSample exchange(std::vector<ProfileExchangeActivity> activities, std::uint32_t window) {
  CycleSample sample;
  sample.step.kind = ProfileStepKind::Exchange;
  sample.step.exchange_activities = std::move(activities);
  sample.step.exchange_event_cycles = window;
  return sample;
}

// The totals of `report`, checked to come out the same from each column form
// of it.
ExchangeRoleTotals totals_in_every_form(const ProfileReport& report) {
  const ExchangeRoleTotals totals = exchange_role_totals(report);
  for (const ColumnarProfile& profile : testing::columnar_forms(report)) {
    EXPECT_EQ(exchange_role_totals(profile), totals);
  }
  return totals;
}

TEST(ExchangeRoleTotals, SumsEveryWindowPerPhysicalTileAndOverall) {
  CycleSample compute;
  compute.step.kind = ProfileStepKind::Compute;
  compute.step.exchange_event_cycles = 50;  // a window without activities is no step to count
  const ProfileReport report{
      .clock_hz = 1000,
      .tiles = {
          {.physical_tile = 5,
           .samples = {exchange({{k_send, 0, 10}, {k_receive, 5, 15}}, 20),  // 10 10 5 0 5
                       compute, exchange({{k_send, 0, 5}, {k_receive, 5, 10}}, 10)}},  // 5 5 0 0 0
          {.physical_tile = 2,
           .samples = {exchange({{k_busy, 0, 4}, {k_send, 2, 6}}, 6)}},  // 4 0 0 4 0
          {.physical_tile = 9, .samples = {compute}},
          // A second profile of tile 5 adds to the first; a zero window
          // still counts as a step.
          {.physical_tile = 5, .samples = {exchange({{k_receive, 0, 3}}, 0)}},
      }};

  const ExchangeRoleTotals totals = totals_in_every_form(report);

  const std::vector<TileExchangeRoles> want_tiles = {
      {.physical_tile = 2, .sum = {.steps = 1, .window_cycles = 6, .cycles = {4, 0, 0, 4, 0}}},
      {.physical_tile = 5, .sum = {.steps = 3, .window_cycles = 30, .cycles = {15, 15, 5, 0, 5}}},
  };
  EXPECT_EQ(totals.tiles, want_tiles);
  EXPECT_EQ(totals.total,
            (ExchangeRoleSum{.steps = 4, .window_cycles = 36, .cycles = {19, 15, 5, 4, 5}}));
}

TEST(ExchangeRoleTotals, IsEmptyWithoutExchangeActivities) {
  CycleSample idle;
  idle.step.kind = ProfileStepKind::Idle;
  for (const ProfileReport& report :
       {ProfileReport{},
        ProfileReport{.clock_hz = 1, .tiles = {{.physical_tile = 1, .samples = {idle}}}}}) {
    EXPECT_EQ(totals_in_every_form(report), ExchangeRoleTotals{});
  }
}

TEST(ExchangeRoleTotals, ComeOutTheSameFromTheColumns) {
  // Empty tiles, repeated physical numbers and chunks that split tiles.
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    (void)totals_in_every_form(testing::varied_report(seed, 1000));
  }
}

}  // namespace
}  // namespace kadu_profile
