#include "query/internal/duration_histogram.hpp"
#include "query/internal/interval_union.hpp"
#include "testing/plain_histogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kadu_profile::internal {
namespace {

std::vector<DurationCount> histogram_of(const std::vector<std::uint32_t>& values,
                                        DurationHistogram histogram = {}) {
  for (const std::uint32_t value : values) {
    histogram.add(value);
  }
  EXPECT_EQ(histogram.members(), values.size());
  HistogramScratch scratch;
  return std::move(histogram).counts(scratch);
}

struct ValueShape {
  std::string name;
  std::uint32_t low;
  std::uint32_t high;
  std::size_t count;
};

// Durations in the dense array, past it, past its largest size, and
// arriving before the array may grow to hold them: every path counts alike.
TEST(DurationHistogram, CountsEveryValueExactly) {
  const std::vector<ValueShape> shapes = {
      {"none", 0, 0, 0},
      {"one", 7, 7, 1},
      {"short, repeated", 0, 50, 10000},
      {"up to a few thousand", 0, 3000, 50000},
      {"few members over a wide range", 0, 1U << 20, 40},
      {"past the largest dense array", 60000, 200000, 30000},
      {"the whole counter", 0, 0xFFFFFFFF, 5000},
  };
  std::mt19937_64 random(5);
  for (const ValueShape& shape : shapes) {
    std::uniform_int_distribution<std::uint32_t> draw(shape.low, shape.high);
    std::vector<std::uint32_t> values(shape.count);
    std::ranges::generate(values, [&] { return draw(random); });
    EXPECT_EQ(histogram_of(values), testing::plain_histogram(values)) << shape.name;
  }
}

// Rising durations make the dense array grow again and again; the counts
// made before each growth are kept.
TEST(DurationHistogram, KeepsCountsAcrossGrowth) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t value = 0; value < 70000; value += 3) {
    values.push_back(value);
    values.push_back(value / 2);
  }
  EXPECT_EQ(histogram_of(values), testing::plain_histogram(values));
}

// Counts move aside into 64-bit ones before a 32-bit count could overflow;
// a tiny limit shows the same counts come out.
TEST(DurationHistogram, SpillsWithoutLosingCounts) {
  std::vector<std::uint32_t> values;
  for (int round = 0; round < 500; ++round) {
    values.push_back(static_cast<std::uint32_t>(round % 7));
    values.push_back(100000 + static_cast<std::uint32_t>(round % 3));
  }
  for (const std::uint32_t every : {1U, 2U, 3U, 64U, 1000U}) {
    EXPECT_EQ(histogram_of(values, DurationHistogram(every)), testing::plain_histogram(values))
        << every;
  }
}

// The union of `intervals` by sorting them: ascending, disjoint and apart.
std::vector<Interval> plain_union(std::vector<Interval> intervals) {
  std::ranges::sort(intervals);
  std::vector<Interval> runs;
  for (const Interval& interval : intervals) {
    if (interval.first == interval.second) {
      continue;
    }
    if (!runs.empty() && interval.first <= runs.back().second) {
      runs.back().second = std::max(runs.back().second, interval.second);
    } else {
      runs.push_back(interval);
    }
  }
  return runs;
}

// Streams as a scan makes them (tile after tile, each ascending, with
// turns between), and streams in no order, with and without turns.
TEST(IntervalUnion, EqualsThePlainUnionOfEveryStream) {
  std::mt19937_64 random(11);
  for (std::size_t trial = 0; trial < 60; ++trial) {
    const std::uint64_t span = std::uint64_t{1} << (8 + trial % 25);
    const std::uint64_t longest = 1 + span / (1 + trial % 7 * 40);
    const std::size_t tiles = 1 + trial % 9 * 6;
    const bool ascending = trial % 3 != 0;
    const bool turns = trial % 5 != 0;
    std::uniform_int_distribution<std::uint64_t> start_of(0, span);
    std::uniform_int_distribution<std::uint64_t> length_of(1, longest);
    IntervalUnion covered;
    std::vector<Interval> every;
    for (std::size_t tile = 0; tile < tiles; ++tile) {
      std::vector<Interval> members(40 + trial * 3);
      for (Interval& member : members) {
        member.first = start_of(random);
        member.second = member.first + length_of(random);
      }
      if (ascending) {
        std::ranges::sort(members);
      }
      if (turns) {
        covered.turn_back();
      }
      for (const auto& [start, end] : members) {
        covered.add(start, end);
        every.emplace_back(start, end);
      }
    }
    EXPECT_EQ(std::move(covered).take_runs(), plain_union(every)) << "trial " << trial;
  }
}

// Runs near the top of the counter, far apart: the index of the runs must
// not overflow its cells.
TEST(IntervalUnion, HoldsIntervalsAcrossTheWholeWord) {
  constexpr std::uint64_t top = 0xFFFFFFFFFFFFFFFF;
  const std::vector<Interval> intervals = {{0, 1},
                                           {top - 10, top},
                                           {1ULL << 63, (1ULL << 63) + 5},
                                           {top - 20, top - 15},
                                           {5, 9},
                                           {top - 9, top - 1},
                                           {3, 4},
                                           {(1ULL << 63) + 1, (1ULL << 63) + 2}};
  IntervalUnion covered;
  for (int round = 0; round < 3; ++round) {
    for (const auto& [start, end] : intervals) {
      covered.add(start, end);
    }
    covered.turn_back();
  }
  EXPECT_EQ(std::move(covered).take_runs(), plain_union(intervals));
}

TEST(IntervalUnion, JoinsTouchingIntervalsAndKeepsGaps) {
  IntervalUnion covered;
  for (const auto& [start, end] :
       std::vector<Interval>{{10, 20}, {20, 30}, {40, 50}, {0, 5}, {5, 10}, {31, 39}, {45, 47}}) {
    covered.add(start, end);
  }
  EXPECT_EQ(std::move(covered).take_runs(), (std::vector<Interval>{{0, 30}, {31, 39}, {40, 50}}));
}

}  // namespace
}  // namespace kadu_profile::internal
