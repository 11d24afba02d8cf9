/*
 * Runs validate over query and calibration partials, which answers nullopt for a valid partial and
 * a message for a broken one. Valid input comes from fixed examples, seeded random partials,
 * default-constructed ones and the results of query_partial, merge_partials and
 * calibration_partial. For broken input, tables pair a small damage with a piece of the expected
 * message, and each damage is applied to a fresh copy of the example. Some damages would break a
 * second rule as a side effect, so they repair that one too, or rely on the order in which
 * validate checks.
 */
#include "testing/partial_examples.hpp"
#include "testing/varied_reports.hpp"

#include <kadu_profile/partial.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace kadu_profile {
namespace {

using testing::example_calibration_partial;
using testing::example_query_partial;

// The largest count that fits, so adding anything to it overflows.
constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

TEST(ValidateQueryPartial, AcceptsValidPartials) {
  EXPECT_EQ(validate(example_query_partial()), std::nullopt);
  // A default-constructed partial must pass as well, because empty partials are legal starting
  // points for merges.
  EXPECT_EQ(validate(QueryPartial{}), std::nullopt);
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(validate(testing::random_query_partial(seed, 6)), std::nullopt);
  }
}

// What the engine gives, for every grouping, over every range of varied
// reports and merged from them, passes.
TEST(ValidateQueryPartial, AcceptsEveryPartialTheEngineGives) {
  // 12 seeds, 6 groupings and 2 clock settings make 144 queries.
  for (std::uint64_t seed = 0; seed < 12; ++seed) {
    const ProfileReport report = testing::varied_report(seed, 1'000'000'000);
    for (const GroupBy group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation,
                                   GroupBy::Phase, GroupBy::Tile, GroupBy::Metadata}) {
      for (const bool shared_clock : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << ", grouping " << static_cast<int>(group_by)
                     << ", shared clock " << shared_clock);
        Query query;
        query.group_by = group_by;
        // The key is set under all six groupings, and the partials are still expected to pass.
        // Validating a Query by itself is stricter and refuses a key outside metadata grouping.
        query.metadata_key = "reason";
        query.shared_clock = shared_clock;
        query.limit = 2;
        query.sample_limit = 4;
        // One frame, taken from the whole report, is shared by all the ranges; merge_partials
        // refuses parts with different frames.
        const TimeFrame frame = query_time_frame(report, query);
        const std::size_t tiles = report.tiles.size();
        // Starting from the empty range 0 to 0 lets the loop treat the first part like the others.
        QueryPartial merged = query_partial(report, query, frame, 0, 0);
        // With an odd number of tiles the last range reaches past the end and is cut to it: 5
        // tiles give 0 to 2, 2 to 4 and 4 to 5.
        for (std::size_t first = 0; first < tiles; first += 2) {
          const QueryPartial part = query_partial(report, query, frame, first, first + 2);
          EXPECT_EQ(validate(part), std::nullopt);
          // Parts must be merged from left to right, since a merge needs the later range to start
          // where the earlier one ends. The result is validated after each step and not just at
          // the end.
          merged = merge_partials(std::move(merged), part).value();
          EXPECT_EQ(validate(merged), std::nullopt);
        }
        EXPECT_EQ(validate(query_partial(report, query, frame, 0, tiles)), std::nullopt);
      }
    }
    EXPECT_EQ(validate(calibration_partial(report)), std::nullopt);
  }
}

TEST(ValidateQueryPartial, NamesTheOneBrokenInvariant) {
  struct Case {
    std::string_view name;
    // Changes a valid partial in place so that it breaks the rule in question.
    std::function<void(QueryPartial&)> damage;
    std::string_view message;  // a piece of the error
  };
  // Picks the group named "gemm", which has several durations, tiles, phases and intervals, so
  // entries can be swapped or made equal. The table's lambdas hold this helper by reference, so it
  // must be declared before the table and outlive it.
  const auto group = [](QueryPartial& partial) -> PartialGroup& { return partial.groups[1]; };
  // The expected texts show the rules. Names, durations, tiles and phases must strictly ascend, so
  // a repeat fails like a swap. Intervals need a gap between them: one that starts at 141, where
  // its neighbour ends, is refused although they do not overlap. Totals must agree with their
  // parts: raising work_cycles by one gives 252 against durations that add up to 251.
  const Case cases[] = {
      {"group_by out of range", [](QueryPartial& p) { p.query.group_by = static_cast<GroupBy>(6); },
       "query: group_by 6"},
      {"sort_by out of range", [](QueryPartial& p) { p.query.sort_by = static_cast<SortBy>(9); },
       "query: sort_by 9"},
      {"kind out of range", [](QueryPartial& p) { p.query.kind = static_cast<ProfileStepKind>(4); },
       "query: kind 4"},
      {"first tile after end tile", [](QueryPartial& p) { p.first_tile = p.end_tile + 1; },
       "covers tiles 201 to 200 of 1472"},
      {"end tile past the capture", [](QueryPartial& p) { p.end_tile = 1473; },
       "covers tiles 100 to 1473"},
      {"crop under a shared clock", [](QueryPartial& p) { p.query.shared_clock = true; },
       "crops 17 cycles under a shared clock"},
      {"more matched than samples",
       [](QueryPartial& p) { p.sample_count = p.matched_sample_count - 1; },
       "matches 10 samples of 9"},
      {"groups out of order", [](QueryPartial& p) { std::swap(p.groups[0], p.groups[1]); },
       "group 1 (\"\"): its name does not come after"},
      {"group names repeat", [](QueryPartial& p) { p.groups[2].name = "gemm"; },
       "group 2 (\"gemm\"): its name does not come after"},
      {"group without members", [&group](QueryPartial& p) { group(p).durations.clear(); },
       "group 1 (\"gemm\"): has no members"},
      {"durations not ascending",
       [&group](QueryPartial& p) { std::swap(group(p).durations[0], group(p).durations[1]); },
       "durations are not ascending and distinct at entry 1"},
      {"durations repeat", [&group](QueryPartial& p) { group(p).durations[1].cycles = 41; },
       "durations are not ascending and distinct at entry 2"},
      {"duration counted 0 times", [&group](QueryPartial& p) { group(p).durations[2].count = 0; },
       "durations entry 2 has a count of 0"},
      {"members of 0 cycles", [&group](QueryPartial& p) { group(p).durations[0].cycles = 0; },
       "counts members of 0 cycles"},
      {"counts past 64 bits", [&group](QueryPartial& p) { group(p).durations[1].count = k_max; },
       "durations counts add up past 2^64 - 1"},
      {"work cycles past 64 bits",
       [&group](QueryPartial& p) {
         // The count, about 1.8 * 10^10, fits easily, but times 4 * 10^9 cycles it gives about 7.4
         // * 10^19, past the 64-bit limit of about 1.8 * 10^19. So the product overflows and not
         // the sum of counts.
         group(p).durations = {{4'000'000'000U, k_max / 1'000'000'000}};
       },
       "work cycles add up past 2^64 - 1"},
      {"work cycles wrong", [&group](QueryPartial& p) { group(p).work_cycles += 1; },
       "work cycles are 252, the durations add up to 251"},
      {"no tiles", [&group](QueryPartial& p) { group(p).tiles.clear(); },
       "has members but no tiles, phases or intervals"},
      {"tiles repeat", [&group](QueryPartial& p) { group(p).tiles[1] = 1; },
       "tile 1 does not come after the one before it"},
      {"phases out of order",
       [&group](QueryPartial& p) { std::swap(group(p).phases[0], group(p).phases[1]); },
       "phase 1 does not come after"},
      {"empty interval", [&group](QueryPartial& p) { group(p).intervals[1].second = 100; },
       "interval 1 is empty"},
      {"touching intervals", [&group](QueryPartial& p) { group(p).intervals[2].first = 141; },
       "interval 2 does not start after the one before it ends"},
      {"overlapping intervals", [&group](QueryPartial& p) { group(p).intervals[1].first = 50; },
       "interval 1 does not start after"},
      {"first offset off its intervals", [&group](QueryPartial& p) { group(p).first_offset = 9; },
       "members run from 9 to 150, their intervals from 10 to 150"},
      {"last offset off its intervals", [&group](QueryPartial& p) { group(p).last_offset = 151; },
       "members run from 10 to 151"},
      {"matched count off the groups", [](QueryPartial& p) { p.matched_sample_count -= 1; },
       "the groups hold 10 members, the matched sample count is 9"},
      {"members of all groups past 64 bits",
       [](QueryPartial& p) {
         // A count of k_max at 1 cycle each also gives k_max work cycles, so both values still fit
         // and agree within the group. The overflow comes only when the members of the other
         // groups are added.
         p.groups[2].durations[0] = {1, k_max};
         p.groups[2].work_cycles = k_max;
       },
       "group 2 (\"t\xC3\xA9te\"): the groups' members add up past 2^64 - 1"},
      {"more samples than the limit", [](QueryPartial& p) { p.query.sample_limit = 2; },
       "lists 3 samples, the query's limit is 2"},
      {"more samples than matched",
       [](QueryPartial& p) {
         // The limit is raised first, or the 12 samples would break the sample limit instead of
         // the matched count of 10.
         p.query.sample_limit = 20;
         // Nine copies of the last sample join the three already listed. The copies also repeat a
         // visit, so the expected message requires the number of samples to be checked before the
         // samples themselves.
         p.samples.insert(p.samples.end(), 9, p.samples.back());
       },
       "lists 12 samples of 10 matched"},
      {"listed sample of 0 cycles", [](QueryPartial& p) { p.samples[2].record.duration = 0; },
       "listed sample 2 lasts 0 cycles"},
      {"samples not longest first", [](QueryPartial& p) { std::swap(p.samples[0], p.samples[1]); },
       "listed sample 1 is not in listing order"},
      {"tie not broken by tile", [](QueryPartial& p) { std::swap(p.samples[1], p.samples[2]); },
       "listed sample 2 is not in listing order"},
      {"tie broken against the visit",
       [](QueryPartial& p) {
         // Same duration, tile and offset as the one before, an earlier visit.
         p.samples[2].record.physical_tile = 1;
       },
       "listed sample 2 is not in listing order"},
      {"visits repeat apart",
       [](QueryPartial& p) {
         // The repeated visit belongs to sample 0, as sample 1 has visit 31. The two are not
         // neighbours, so comparing adjacent samples would miss the repeat.
         p.samples[2].visit = 12;
         // The sample number must equal the visit, so both change together; otherwise the mismatch
         // would be a second broken rule.
         p.samples[2].record.sample = 12;
       },
       "two listed samples have the same visit"},
      {"a sample number that is not the visit", [](QueryPartial& p) { p.samples[1].visit = 29; },
       "listed sample 1 carries sample number 31 but visit 29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh example for each case keeps one damage from carrying over into the next.
    QueryPartial partial = example_query_partial();
    c.damage(partial);
    const auto problem = validate(partial);
    ASSERT_TRUE(problem.has_value());
    // Only a piece is searched for, so the table can leave out the rest of the message.
    EXPECT_NE(problem->find(c.message), std::string::npos) << *problem;
  }
}

TEST(ValidateQueryPartial, CutsLongNamesInItsMessage) {
  QueryPartial partial = example_query_partial();
  // A cut at byte 64 would split the two-byte character that starts at 63.
  partial.groups[2].name = "z" + std::string(62, 'a') + "\xC3\xA9" + std::string(1'000'000, 'b');
  // Clearing the tiles breaks a rule of this group, which makes validate put the long name in a
  // message.
  partial.groups[2].tiles.clear();
  const auto problem = validate(partial);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(*problem, "group 2 (\"z" + std::string(62, 'a') +
                          "\"...): has members but no tiles, phases or intervals");
}

TEST(ValidateCalibrationPartial, AcceptsValidPartials) {
  EXPECT_EQ(validate(example_calibration_partial()), std::nullopt);
  EXPECT_EQ(validate(CalibrationPartial{}), std::nullopt);
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(validate(testing::random_calibration_partial(seed)), std::nullopt);
  }
}

TEST(ValidateCalibrationPartial, NamesTheOneBrokenInvariant) {
  struct Case {
    std::string_view name;
    std::function<void(CalibrationPartial&)> damage;
    std::string_view message;
  };
  // The example's keys are "conv" and then "gemm", and they must strictly ascend, first by kernel
  // and then by dimensions. Cycles within a key follow the same rules as the durations of a query
  // group.
  const Case cases[] = {
      {"no captures but keys", [](CalibrationPartial& p) { p.profile_count = 0; },
       "holds no captures but has keys"},
      {"no captures but a clock",
       [](CalibrationPartial& p) {
         // Everything is reset first, so the clock alone contradicts the count of 0 captures. The
         // message is the same one that leftover keys give.
         p = {};
         p.clock_hz = 1;
       },
       "holds no captures but has keys, a clock"},
      {"no captures but differing clocks",
       [](CalibrationPartial& p) {
         p = {};
         p.clocks_differ = true;
       },
       "holds no captures"},
      {"clocks differ within one capture",
       [](CalibrationPartial& p) {
         // A single capture has nothing to differ from, so the flag needs at least two.
         p.profile_count = 1;
         p.clocks_differ = true;
       },
       "clocks differ among 1 capture"},
      {"keys out of order", [](CalibrationPartial& p) { std::swap(p.keys[0], p.keys[1]); },
       "key 1 (\"conv\"): it does not come after"},
      {"keys repeat", [](CalibrationPartial& p) { p.keys[1].key = p.keys[0].key; },
       "key 1 (\"conv\"): it does not come after"},
      {"same kernel, dimensions out of order",
       [](CalibrationPartial& p) {
         // With equal kernel names the dimensions decide, and an empty list does not come after
         // those of key 0.
         p.keys[1].key = {"conv", {}};
       },
       "key 1 (\"conv\"): it does not come after"},
      {"key without samples", [](CalibrationPartial& p) { p.keys[1].cycles.clear(); },
       "key 1 (\"gemm\"): has no samples"},
      {"cycles not ascending",
       [](CalibrationPartial& p) { std::swap(p.keys[0].cycles[0], p.keys[0].cycles[1]); },
       "key 0 (\"conv\"): cycles are not ascending and distinct at entry 1"},
      {"cycles counted 0 times", [](CalibrationPartial& p) { p.keys[1].cycles[0].count = 0; },
       "cycles entry 0 has a count of 0"},
      {"counts past 64 bits", [](CalibrationPartial& p) { p.keys[0].cycles[1].count = k_max; },
       "cycles counts add up past 2^64 - 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationPartial partial = example_calibration_partial();
    c.damage(partial);
    const auto problem = validate(partial);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(c.message), std::string::npos) << *problem;
  }
}

}  // namespace
}  // namespace kadu_profile
