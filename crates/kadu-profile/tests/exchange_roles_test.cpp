/*
 * Checks exchange_role_cycles, which splits the cycles of an exchange window into send, receive,
 * both at once, partner busy and idle. Table cases go through the form that takes a list of
 * activities and, when the window fits 32 bits, through the form that reads one sample of a
 * columnar chunk; the two must agree. Generated reports are then converted to columnar forms, and
 * each sample's result is compared with the per_cycle_roles model run on the original record.
 */
#include "testing/role_model.hpp"
#include "testing/varied_reports.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

namespace kadu_profile {
namespace {

constexpr auto k_send = ExchangeActivityKind::Send;
constexpr auto k_receive = ExchangeActivityKind::Receive;
constexpr auto k_busy = ExchangeActivityKind::PartnerBusy;

// The roles of `activities` in a window of `event_cycles` read from columns:
// the window is the second sample of its chunk, after one whose activities
// come first in the chunk's activity columns.
ExchangeRoleCycles roles_in_columns(const std::vector<ProfileExchangeActivity>& activities,
                                    std::uint32_t event_cycles) {
  // This sample puts two activities ahead of the window's own, so the window's activities start at
  // index 2 of the chunk's columns. A reader that started at index 0, or took the event cycles of
  // the wrong sample, would give a different split.
  CycleSample before;
  before.step.exchange_activities = {{k_receive, 0, 3}, {k_send, 1, 2}};
  before.step.exchange_event_cycles = 4;
  CycleSample window;
  window.step.exchange_activities = activities;
  window.step.exchange_event_cycles = event_cycles;
  const ColumnarProfile profile = kadu_package::to_columnar(
      {.clock_hz = 0, .tiles = {{.physical_tile = 0, .samples = {before, window}}}});
  return exchange_role_cycles(profile.chunks.at(0), 1);
}

TEST(ExchangeRoleCycles, AccountsEachRoleOfTheWindow) {
  struct Case {
    std::string_view name;
    std::vector<ProfileExchangeActivity> activities;
    std::uint64_t event_cycles;
    ExchangeRoleCycles want;  // send, receive, simultaneous, partner busy, idle
  };
  const std::uint64_t huge = std::uint64_t{1} << 63;
  // Cycles shared by send and receive stay in both counts and are counted again as simultaneous.
  // With send 0 to 10 and receive 5 to 15 in 20 cycles, each role has 10, the shared part 5 to 10
  // gives 5, and the uncovered 15 to 20 leaves 5 idle. Partner busy may overlap send without
  // adding to simultaneous.
  const Case cases[] = {
      {"no activities", {}, 25, {0, 0, 0, 0, 25}},
      {"empty window", {{k_send, 0, 10}, {k_receive, 2, 4}}, 0, {0, 0, 0, 0, 0}},
      {"send and receive overlap", {{k_send, 0, 10}, {k_receive, 5, 15}}, 20, {10, 10, 5, 0, 5}},
      {"one kind overlapping counts once", {{k_send, 0, 10}, {k_send, 5, 8}}, 10, {10, 0, 0, 0, 0}},
      {"partner busy beside send", {{k_busy, 0, 4}, {k_send, 2, 6}}, 6, {4, 0, 0, 4, 0}},
      {"hand-over leaves no gap", {{k_send, 0, 5}, {k_receive, 5, 10}}, 10, {5, 5, 0, 0, 0}},
      {"empty and reversed count nothing",
       {{k_send, 5, 5}, {k_receive, 9, 3}},
       10,
       {0, 0, 0, 0, 10}},
      {"starting at the window end counts nothing", {{k_send, 10, 12}}, 10, {0, 0, 0, 0, 10}},
      {"running past the end is clamped", {{k_receive, 6, 400}}, 10, {0, 4, 0, 0, 6}},
      {"unsorted input", {{k_receive, 5, 15}, {k_send, 0, 10}}, 20, {10, 10, 5, 0, 5}},
      {"a kind outside the enumeration counts nothing",
       {{static_cast<ExchangeActivityKind>(7), 0, 10}, {k_send, 2, 4}},
       10,
       {2, 0, 0, 0, 8}},
      {"huge window",
       {{k_send, 0, 10}, {k_receive, 5, 15}, {k_busy, 100, 4294967295U}},
       huge,
       {10, 10, 5, 4294967195U, huge - 15 - 4294967195U}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange_role_cycles(c.activities, c.event_cycles), c.want);
    // The step is given a 32-bit cycle count here, so the huge window of 2^63 cycles goes through
    // the list form alone.
    if (c.event_cycles <= std::numeric_limits<std::uint32_t>::max()) {
      EXPECT_EQ(roles_in_columns(c.activities, static_cast<std::uint32_t>(c.event_cycles)), c.want);
    }
  }
}

TEST(ExchangeRoleCycles, ReadsEverySampleOfEveryChunkAsItsRecord) {
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const ProfileReport report = testing::varied_report(seed, 1000);
    // The pointers refer into report, which must stay alive and unchanged while the columnar forms
    // are checked.
    std::vector<const ProfileStep*> steps;  // in the order the columns number samples
    for (const TileProfile& tile : report.tiles) {
      for (const CycleSample& sample : tile.samples) {
        steps.push_back(&sample.step);
      }
    }
    for (const ColumnarProfile& profile : testing::columnar_forms(report)) {
      for (const SampleChunk& chunk : profile.chunks) {
        for (std::size_t position = 0; position < chunk.size(); ++position) {
          // first_sample counts on across tiles, so adding the position gives the index in the
          // flat list. A chunk numbered past the end makes at() throw instead of reading out of
          // bounds.
          const ProfileStep& step = *steps.at(chunk.first_sample + position);
          EXPECT_EQ(exchange_role_cycles(chunk, position),
                    testing::per_cycle_roles(step.exchange_activities, step.exchange_event_cycles))
              << "sample " << chunk.first_sample + position;
        }
      }
    }
  }
}

TEST(ExchangeRoleCycles, PrintsEveryFieldInOrder) {
  std::ostringstream out;
  out << ExchangeRoleCycles{10, 10, 5, 0, 5};
  EXPECT_EQ(
      out.str(),
      "ExchangeRoleCycles { send: 10, receive: 10, simultaneous: 5, partner_busy: 0, idle: 5 }");
}

}  // namespace
}  // namespace kadu_profile
