/*
 * Checks the steps that turn a group's collected samples into a sorted row of statistics.
 * union_length measures the cycles covered by at least one interval, percentile picks a rank from
 * a sorted list, group_summary combines both with the sums of an Accumulator, and compare_groups
 * orders the finished summaries. Small tables fix the edge cases by hand. Random sets then compare
 * union_length with a plain sorted walk, and the summary's percentiles with those of a fully
 * sorted list.
 */
#include <kadu_profile/kadu_profile.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <vector>

namespace kadu_profile {
namespace {

TEST(UnionLength, CountsEachCoveredCycleOnce) {
  struct Case {
    std::string_view name;
    std::vector<Interval> intervals;
    std::uint64_t want;
  };
  // Intervals are half-open, so 0 to 10 and 10 to 20 touch without sharing a cycle. The late cases
  // arrive out of order: 10 to 20, 30 to 40 and then 5 to 35 cover 5 to 40 without a gap, which is
  // 35, so one interval may have to join several earlier runs.
  const Case cases[] = {
      {"overlapping runs", {{0, 8}, {0, 10}, {8, 16}, {10, 20}}, 20},
      {"touching runs merge", {{0, 10}, {10, 20}}, 20},
      {"gap is not counted", {{0, 5}, {10, 15}}, 10},
      {"order does not matter", {{10, 15}, {0, 5}}, 10},
      {"nested", {{0, 100}, {10, 20}}, 100},
      {"empty intervals add nothing", {{5, 5}, {0, 3}}, 3},
      {"a late interval reaching back over earlier ones", {{10, 20}, {30, 40}, {5, 35}}, 35},
      {"a late interval bridging a gap", {{0, 10}, {20, 30}, {40, 50}, {5, 45}}, 50},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(union_length(c.intervals), c.want);
  }
}

TEST(Percentile, PicksTheNearestRankBelow) {
  struct Case {
    std::string_view name;
    std::vector<std::uint32_t> sorted;
    std::uint32_t p50;
    std::uint32_t p95;
  };
  // Each value equals its own index, so the expected numbers below are also the index that
  // percentile picks.
  const auto iota = [](std::uint32_t count) {
    std::vector<std::uint32_t> values(count);
    std::ranges::generate(values, [next = 0U]() mutable { return next++; });
    return values;
  };
  // The index is (n - 1) * p / 100, rounded down. For n = 20, p95 gives 19 * 95 / 100 = 18 and p50
  // gives 9. With two values p95 gives index 0, so it is the smaller one. An empty list gives 0.
  const Case cases[] = {
      {"two values", {20, 30}, 20, 20},
      {"four values", {8, 8, 10, 10}, 8, 10},
      {"empty", {}, 0, 0},
      {"single", {7}, 7, 7},
      {"n = 3", iota(3), 1, 1},
      {"n = 5", iota(5), 2, 3},
      {"n = 20", iota(20), 9, 18},
      {"n = 21", iota(21), 10, 19},
      {"n = 100", iota(100), 49, 94},
      {"n = 101", iota(101), 50, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percentile(c.sorted, 50), c.p50);
    EXPECT_EQ(percentile(c.sorted, 95), c.p95);
  }
  const std::vector<std::uint32_t> values{1, 2, 3};
  EXPECT_EQ(percentile(values, 0), 1U);
  EXPECT_EQ(percentile(values, 100), 3U);
  EXPECT_EQ(percentile(values, 250), 3U);  // beyond 100 stays in range
}

// Fills an Accumulator by hand from a list of intervals. The list must not be empty, because
// front() and max need an element, and each length must fit 32 bits.
Accumulator accumulator_of(const std::vector<Interval>& intervals, std::uint32_t tiles) {
  Accumulator accumulator;
  for (const auto& [start, end] : intervals) {
    accumulator.durations.push_back(static_cast<std::uint32_t>(end - start));
    accumulator.intervals.emplace_back(start, end);
    accumulator.work_cycles += end - start;
  }
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    accumulator.tiles.insert(tile);
  }
  accumulator.phases.insert({0, 0});
  // The first interval is taken as the earliest, so callers have to put it at the front. The end
  // below is searched for instead, since the interval listed last need not end last.
  accumulator.first_offset = intervals.front().first;
  accumulator.last_offset = std::ranges::max(intervals, {}, &Interval::second).second;
  return accumulator;
}

TEST(GroupSummary, SequentialMembersKeepOneActiveTile) {
  // The two members cover 20 cycles and also work 20, so the average is 20 / 20 = 1 active tile.
  const GroupSummary summary =
      group_summary("gemm", accumulator_of({{0, 10}, {10, 20}}, 1), 1000000000);
  EXPECT_EQ(summary.phase_cycles, 20U);
  EXPECT_EQ(summary.work_cycles, 20U);
  EXPECT_EQ(summary.average_active_tiles, 1.0);
  EXPECT_EQ(summary.phase_ms, 20.0 * 1000.0 / 1e9);
}

TEST(GroupSummary, ParallelMembersGiveEveryStatistic) {
  Accumulator accumulator = accumulator_of({{0, 30}, {0, 20}}, 2);
  accumulator.dimensions = {{"phase", "0"}};
  const GroupSummary summary = group_summary("add", accumulator, 0);
  // Both members start at 0, so they cover 30 cycles while working 30 + 20 = 50, which makes 50 /
  // 30 active tiles. With two durations p95 falls on index 0 and is 20, although the maximum is
  // 30. A clock rate of 0 gives 0 ms.
  EXPECT_EQ(summary, (GroupSummary{.name = "add",
                                   .dimensions = {{"phase", "0"}},
                                   .sample_count = 2,
                                   .tile_count = 2,
                                   .phase_count = 1,
                                   .phase_cycles = 30,
                                   .phase_ms = 0.0,
                                   .work_cycles = 50,
                                   .average_active_tiles = 50.0 / 30.0,
                                   .mean_cycles = 25.0,
                                   .p50_cycles = 20,
                                   .p95_cycles = 20,
                                   .maximum_cycles = 30,
                                   .first_offset = 0,
                                   .last_offset = 30}));
}

TEST(GroupSummary, EmptyAccumulatorGivesZeros) {
  GroupSummary want;
  want.name = "none";
  // With no samples and no covered cycles, the mean and the average tile count must come out as
  // plain zeros; a NaN from 0 / 0 would compare unequal here.
  EXPECT_EQ(group_summary("none", Accumulator{}, 1000), want);
}

GroupSummary group(std::string name, std::uint64_t phase_cycles, std::uint64_t work_cycles,
                   std::uint32_t maximum, std::uint64_t samples, std::uint64_t first_offset) {
  GroupSummary summary;
  summary.name = std::move(name);
  summary.phase_cycles = phase_cycles;
  summary.work_cycles = work_cycles;
  summary.maximum_cycles = maximum;
  summary.sample_count = samples;
  summary.first_offset = first_offset;
  return summary;
}

// Sorts its own copy of the groups. std::ranges::sort is not stable, so the resulting order is
// predictable only because compare_groups breaks ties down to the name.
std::vector<std::string> ordered_names(SortBy sort_by, std::vector<GroupSummary> groups) {
  std::ranges::sort(groups, [sort_by](const GroupSummary& left, const GroupSummary& right) {
    return compare_groups(sort_by, left, right) < 0;
  });
  std::vector<std::string> names;
  names.reserve(groups.size());
  for (const GroupSummary& summary : groups) {
    names.push_back(summary.name);
  }
  return names;
}

TEST(CompareGroups, OrdersByTheChosenKeyThenFirstOffsetThenName) {
  // name, phase, work, maximum, samples, first offset
  const std::vector<GroupSummary> groups = {
      group("gemm", 10, 50, 9, 2, 5),
      group("add", 10, 40, 30, 3, 5),
      group("conv", 10, 60, 20, 1, 0),
      group("Zeta", 30, 10, 1, 2, 9),
      group("\xC3\xA9t\xC3\xA9", 5, 5, 5, 5, 5),
      group("z", 5, 5, 5, 5, 5),
  };
  struct Case {
    SortBy sort_by;
    std::vector<std::string> want;
  };
  // Numeric keys sort from largest to smallest, names from smallest to largest. By phase cycles,
  // Zeta leads with 30; conv, add and gemm tie at 10, where conv wins with first offset 0, and add
  // precedes gemm by name. Bytes count as unsigned, so z (0x7A) comes before a name starting with
  // 0xC3.
  const Case cases[] = {
      {SortBy::PhaseCycles, {"Zeta", "conv", "add", "gemm", "z", "\xC3\xA9t\xC3\xA9"}},
      {SortBy::WorkCycles, {"conv", "gemm", "add", "Zeta", "z", "\xC3\xA9t\xC3\xA9"}},
      {SortBy::MaximumCycles, {"add", "conv", "gemm", "z", "\xC3\xA9t\xC3\xA9", "Zeta"}},
      {SortBy::Samples, {"z", "\xC3\xA9t\xC3\xA9", "add", "gemm", "Zeta", "conv"}},
      {SortBy::Name, {"Zeta", "add", "conv", "gemm", "z", "\xC3\xA9t\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sort_by));
    EXPECT_EQ(ordered_names(c.sort_by, groups), c.want);
  }
}

TEST(CompareGroups, NamesCompareByteByByte) {
  const std::vector<GroupSummary> groups = {
      group("gemm", 1, 1, 1, 1, 0), group("add", 1, 1, 1, 1, 0),
      group("(no kernel)", 1, 1, 1, 1, 0), group("ad", 1, 1, 1, 1, 0)};
  // The opening bracket has a lower byte value than the letters, and a name that is a prefix of
  // another sorts first, so ad precedes add.
  EXPECT_EQ(ordered_names(SortBy::Name, groups),
            (std::vector<std::string>{"(no kernel)", "ad", "add", "gemm"}));
  // A group must compare equal to itself, because a sort needs its less-than test to be false for
  // an element against itself.
  EXPECT_EQ(compare_groups(SortBy::Name, groups[0], groups[0]), std::strong_ordering::equal);
}

}  // namespace
}  // namespace kadu_profile

namespace kadu_profile {
namespace {

// Plain model: sort everything, then walk the merged runs.
std::uint64_t sorted_union(std::vector<Interval> intervals) {
  std::ranges::sort(intervals);
  std::uint64_t total = 0;
  std::uint64_t covered_to = 0;
  for (const auto& [start, end] : intervals) {
    // Starting at covered_to skips cycles that were already counted: 0 to 10 followed by 5 to 15
    // adds 10 and then 15 - 10 = 5.
    const std::uint64_t from = std::max(start, covered_to);
    // An interval that is empty or lies inside the covered part adds nothing, and covered_to never
    // moves back.
    if (end > from) {
      total += end - from;
      covered_to = end;
    }
  }
  return total;
}

TEST(UnionLength, AgreesWithASortedWalkOnLargeRandomSets) {
  std::mt19937_64 generator(0x756e696f6eULL);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The count may be 0, so an empty set can occur. The varying reach changes how densely the
    // intervals overlap.
    const auto count = std::uniform_int_distribution<std::size_t>(0, 30000)(generator);
    const auto reach = std::uniform_int_distribution<std::uint64_t>(1, 1000000)(generator);
    std::uniform_int_distribution<std::uint64_t> start(0, reach);
    // Length 0 is allowed, which mixes empty intervals into the set.
    std::uniform_int_distribution<std::uint64_t> length(0, 300);
    std::vector<Interval> intervals;
    for (std::size_t index = 0; index < count; ++index) {
      const std::uint64_t first = start(generator);
      intervals.emplace_back(first, first + length(generator));
    }
    if (round % 2 == 0) {
      std::ranges::sort(intervals);  // arrival in time order, as within one tile
    }
    EXPECT_EQ(union_length(intervals), sorted_union(intervals));
  }
}

TEST(GroupSummary, PercentilesMatchTheSortedListForAnyLength) {
  std::mt19937_64 generator(0x70657263ULL);
  for (std::size_t count = 1; count < 300; count += 7) {
    SCOPED_TRACE(count);
    Accumulator accumulator;
    std::uniform_int_distribution<std::uint32_t> value(1, 50);  // many ties
    for (std::size_t index = 0; index < count; ++index) {
      accumulator.durations.push_back(value(generator));
    }
    // The sort works on a copy, so group_summary receives the durations in the order they were
    // drawn.
    std::vector<std::uint32_t> sorted = accumulator.durations;
    std::ranges::sort(sorted);
    const GroupSummary summary = group_summary("g", accumulator, 0);
    // The rank is written out here instead of calling percentile, which makes this check
    // independent of it. For 8 durations the indexes are 7 * 50 / 100 = 3 and 7 * 95 / 100 = 6.
    EXPECT_EQ(summary.p50_cycles, sorted[(count - 1) * 50 / 100]);
    EXPECT_EQ(summary.p95_cycles, sorted[(count - 1) * 95 / 100]);
    EXPECT_EQ(summary.maximum_cycles, sorted.back());
  }
}

TEST(GroupSummary, PercentilesOfLargeListsMatchTheSortedList) {
  std::mt19937_64 generator(0x6c61726765ULL);
  struct Case {
    std::string_view name;
    std::size_t count;
    std::uint32_t largest;
  };
  const Case cases[] = {
      {"small values", 70001, 2000},
      {"full range", 100000, 0xFFFFFFFF},
      {"one value", 65536, 7},
      {"values straddling 2^16", 90000, 0x1FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accumulator accumulator;
    // A largest value of 7 also raises the lower bound to 7, so each draw in that case is the same
    // number. A new case using 7 would become constant too.
    std::uniform_int_distribution<std::uint32_t> value(c.largest == 7 ? 7 : 1, c.largest);
    for (std::size_t index = 0; index < c.count; ++index) {
      accumulator.durations.push_back(value(generator));
    }
    std::vector<std::uint32_t> sorted = accumulator.durations;
    std::ranges::sort(sorted);
    const GroupSummary summary = group_summary("g", accumulator, 0);
    // Sorting the whole list first gives the reference answer, which the summary has to match for
    // narrow, wide and constant value ranges alike.
    EXPECT_EQ(summary.p50_cycles, percentile(sorted, 50));
    EXPECT_EQ(summary.p95_cycles, percentile(sorted, 95));
    EXPECT_EQ(summary.maximum_cycles, sorted.back());
  }
}

}  // namespace
}  // namespace kadu_profile
