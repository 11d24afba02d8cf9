/*
 * Checks exchange_role_totals, which adds up send, receive, simultaneous, partner-busy and idle
 * cycles over the exchange steps of a report, per physical tile and overall. Hand-worked and
 * varied reports go through totals_in_every_form, which holds the column forms to the row result.
 * For filtered totals, plainly_filtered_totals selects steps with matches_query and sums them one
 * by one, and the column overload that takes a query must agree with it.
 */
#include "testing/varied_reports.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string_view>
#include <vector>

namespace kadu_profile {
namespace {

constexpr auto k_send = ExchangeActivityKind::Send;
constexpr auto k_receive = ExchangeActivityKind::Receive;
constexpr auto k_busy = ExchangeActivityKind::PartnerBusy;

// The window is given separately from the activities and need not cover them. A step may have
// activities that reach past its window, even with a window of 0.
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
  // The row result is the reference. A mistake shared by rows and columns would pass here, which
  // is why some tests also compare the returned totals with fixed values.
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
  // The notes beside the samples list send, receive, simultaneous, partner-busy and idle cycles.
  // In the first step send covers 0 to 10 and receive 5 to 15: each is 10 long, they overlap for
  // 5, and the window of 20 leaves 20 - 15 = 5 idle.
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

  // Tiles come out by physical number, and tile 9 is absent because it has no exchange activities.
  // Tile 5 sums its three steps to a window of 20 + 10 + 0 = 30. Its receive cycles are 10 + 5 + 0
  // = 15, as the activity from 0 to 3 lies outside a window of 0.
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
  // A report without tiles and one whose tile only idles must both equal the default totals, so
  // the idle tile may not appear as an entry of zeros.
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

// The totals of the steps of `report` that matches_query keeps, added up
// rule by rule from exchange_role_cycles.
ExchangeRoleTotals plainly_filtered_totals(const ProfileReport& report, const Query& query) {
  // The frame is taken from the whole report before the loop, so each sample is placed against the
  // same base and crop.
  const TimeFrame frame = query_time_frame(report, query);
  // The map joins profiles that share a physical tile number and keeps the numbers ascending, the
  // order expected of the result.
  std::map<std::uint32_t, ExchangeRoleSum> tiles;
  ExchangeRoleSum total;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      const auto [offset, length] = place_sample(sample, frame.shared_base, frame.crop);
      // Steps are skipped before the map is touched, so a tile without a matching step gets no
      // entry.
      if (step.exchange_activities.empty() ||
          !matches_query(query, tile.physical_tile, sample, offset, length)) {
        continue;
      }
      // Roles are worked out over the full window of the step. A query window decides whether a
      // step counts, but does not trim the cycles it adds.
      const ExchangeRoleCycles cycles =
          exchange_role_cycles(step.exchange_activities, step.exchange_event_cycles);
      // Adding through both pointers in one loop keeps the tile's sum and the overall sum in step.
      for (ExchangeRoleSum* sum : {&tiles[tile.physical_tile], &total}) {
        sum->steps += 1;
        sum->window_cycles += step.exchange_event_cycles;
        sum->cycles.send += cycles.send;
        sum->cycles.receive += cycles.receive;
        sum->cycles.simultaneous += cycles.simultaneous;
        sum->cycles.partner_busy += cycles.partner_busy;
        sum->cycles.idle += cycles.idle;
      }
    }
  }
  ExchangeRoleTotals totals{.tiles = {}, .total = total};
  for (const auto& [physical_tile, sum] : tiles) {
    totals.tiles.push_back({physical_tile, sum});
  }
  return totals;
}

TEST(ExchangeRoleTotals, FilteredByAQueryKeepTheStepsItMatches) {
  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas capture nothing, and each case starts
    // from a default Query.
    void (*set)(Query&);
  };
  const Case cases[] = {
      {"no filter", [](Query&) {}},
      {"exchange kind", [](Query& q) { q.kind = ProfileStepKind::Exchange; }},
      {"compute kind, which has no roles", [](Query& q) { q.kind = ProfileStepKind::Compute; }},
      {"tiles",
       [](Query& q) {
         q.tiles = {0, 2};
       }},
      {"excluded tiles",
       [](Query& q) {
         q.excluded_tiles = {1, 3};
       }},
      {"phases",
       [](Query& q) {
         q.phases = {0, 1};
       }},
      {"operation", [](Query& q) { q.operation_contains = "add"; }},
      {"window",
       [](Query& q) {
         q.window_start = 200;
         q.window_end = 900;
       }},
      {"window open at its end, shared clock",
       [](Query& q) {
         // No end is set, so this case covers a window bounded at its start alone, on the shared
         // clock.
         q.window_start = 500;
         q.shared_clock = true;
       }},
      {"a cycle", [](Query& q) { q.at_offset = 300; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query query;
    c.set(query);
    bool some_steps = false;
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed);
      const ProfileReport report = testing::varied_report(seed, 1000);
      // The expected totals come from the rows and are reused for each column form, so the filter
      // is checked independently of how chunks split the tiles.
      const ExchangeRoleTotals want = plainly_filtered_totals(report, query);
      some_steps = some_steps || want.total.steps > 0;
      for (const ColumnarProfile& profile : testing::columnar_forms(report)) {
        EXPECT_EQ(exchange_role_totals(profile, query), want);
      }
    }
    if (query.kind != ProfileStepKind::Compute) {
      // Without this check a filter that matched nothing would pass by comparing empty totals. The
      // Compute case is exempt, since it may select no exchange steps for any seed.
      EXPECT_TRUE(some_steps);  // the case chose some steps somewhere
    }
  }
}

}  // namespace
}  // namespace kadu_profile
