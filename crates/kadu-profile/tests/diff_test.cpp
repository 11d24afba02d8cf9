/*
 * Checks the comparison of two captures, from the statistics up to the finished reports. The rank
 * test is held against plain_test, a slow calculation over the listed values, and against
 * hand-worked extremes; the normal quantile and Holm adjustment have tests of their own. The later
 * tests check how diff_captures, diff_partials and diff_calibrations match groups or keys, test
 * those with enough samples on both sides, give each a status and order them by size of change.
 * Inputs come from synthetic captures, one_tile_report or the measurement helper.
 */
#include "diff/internal/normal_quantile.hpp"

#include <kadu_profile/kadu_profile.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include "testing/plain_histogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kadu_profile {
namespace {

// The tests draw plain cycle values, while rank_test takes pairs of a value and its count.
std::vector<DurationCount> histogram_of(const std::vector<std::uint32_t>& values) {
  return testing::plain_histogram(values);
}

// The test worked out the plain way: average ranks over the pooled values,
// every pair difference listed and sorted.
struct PlainTest {
  // Counts the pairs in which the changed value is longer, with a tie counting one half.
  double u = 0.0;
  // Carries the sign of the change: positive when the changed side tends to be longer.
  double z = 0.0;
  // The median of the differences changed minus base, so it can end in .5 when the number of pairs
  // is even.
  double shift = 0.0;
  // The two ends of the confidence interval around the shift. They are themselves listed
  // differences, hence whole numbers.
  std::int64_t low = 0;
  std::int64_t high = 0;
};

// Both sides must be non-empty, since with no pairs the last index would wrap. The listing holds
// base.size() * changed.size() differences, at most 70 * 70 = 4900 for the sizes drawn below.
PlainTest plain_test(const std::vector<std::uint32_t>& base,
                     const std::vector<std::uint32_t>& changed, double confidence) {
  std::vector<std::pair<std::uint32_t, bool>> pooled;  // (value, from changed)
  for (const std::uint32_t value : base) {
    pooled.emplace_back(value, false);
  }
  for (const std::uint32_t value : changed) {
    pooled.emplace_back(value, true);
  }
  // Sorting also orders equal values by their flag, which has no effect because tied values share
  // one average rank.
  std::ranges::sort(pooled);
  double changed_rank_sum = 0.0;
  double tie_term = 0.0;
  // Each pass takes one run of equal values, [first, end), and the next pass starts at its end.
  for (std::size_t first = 0; first < pooled.size();) {
    std::size_t end = first;
    while (end < pooled.size() && pooled[end].first == pooled[first].first) {
      ++end;
    }
    // Ranks count from 1, so the run covers ranks first + 1 to end. Two equal values at the front
    // have first = 0 and end = 2 and both get (1 + 2) / 2 = 1.5.
    const double average_rank = (static_cast<double>(first + 1) + static_cast<double>(end)) / 2.0;
    for (std::size_t index = first; index < end; ++index) {
      changed_rank_sum += pooled[index].second ? average_rank : 0.0;
    }
    const auto tied = static_cast<double>(end - first);
    // A value without ties adds 1 - 1 = 0, while a run of three adds 27 - 3 = 24.
    tie_term += tied * tied * tied - tied;
    first = end;
  }
  const auto n = static_cast<double>(base.size());
  const auto m = static_cast<double>(changed.size());
  PlainTest plain;
  // The subtracted term is the least rank sum that m values can have, reached when the changed
  // values are the m smallest. With base {1} and changed {2} the rank sum is 2, and 2 - 1 leaves
  // the one pair in which changed is longer.
  plain.u = changed_rank_sum - m * (m + 1.0) / 2.0;
  // Ties shrink the spread. When all N = n + m values are equal the tie term is N^3 - N, the
  // quotient becomes N + 1 and the deviation drops to 0.
  const double deviation =
      std::sqrt(n * m / 12.0 * ((n + m + 1.0) - tie_term / ((n + m) * (n + m - 1.0))));
  const double distance = plain.u - n * m / 2.0;
  // The continuity correction moves U half a step towards its mean. Stopping at 0 keeps a distance
  // below 0.5 from turning into a change in the other direction.
  const double corrected = std::max(std::fabs(distance) - 0.5, 0.0);
  // A zero deviation means the values are all equal, and z is then set to 0 rather than dividing
  // by zero.
  plain.z = deviation > 0.0 ? std::copysign(corrected / deviation, distance) : 0.0;

  std::vector<std::int64_t> differences;
  for (const std::uint32_t c : changed) {
    for (const std::uint32_t b : base) {
      // Both values are widened before the subtraction, as a shorter changed value would wrap in
      // unsigned arithmetic.
      differences.push_back(static_cast<std::int64_t>(c) - static_cast<std::int64_t>(b));
    }
  }
  std::ranges::sort(differences);
  const std::size_t pairs = differences.size();
  plain.shift = pairs % 2 == 1 ? static_cast<double>(differences[pairs / 2])
                               : (static_cast<double>(differences[pairs / 2 - 1]) +
                                  static_cast<double>(differences[pairs / 2])) /
                                     2.0;
  // The confidence is two-sided, so half of the remainder goes to each tail: 0.95 asks for the
  // quantile at 0.975, about 1.96.
  const double q = internal::normal_quantile((1.0 + confidence) / 2.0);
  // The number of sorted differences to skip at each end. For 8 values a side there are 64 pairs,
  // and 32 - 1.96 * sqrt(64 * 17 / 12) is about 13.3, so the interval runs from index 13 to index
  // 50.
  const double rank = std::floor(static_cast<double>(pairs) / 2.0 -
                                 q * std::sqrt(static_cast<double>(pairs) * (n + m + 1.0) / 12.0));
  // With few samples or a high confidence the rank can fall to 0 or below, and the interval then
  // takes in the whole list. The upper limit keeps the low end from passing the high end.
  const std::size_t k = rank <= 0.0 ? 0 : std::min(static_cast<std::size_t>(rank), (pairs - 1) / 2);
  plain.low = differences[k];
  plain.high = differences[pairs - 1 - k];
  return plain;
}

TEST(RankTest, AgreesWithRanksAndPairDifferencesWorkedOutPlainly) {
  // The fixed seed repeats the draws from run to run, although another standard library may map
  // the same random bits to different values.
  std::mt19937_64 random(25);
  struct Shape {
    std::uint32_t lowest;
    std::uint32_t spread;  // values in [lowest, lowest + spread]
    std::uint32_t shift;   // added to the changed side
  };
  // Spreads of 5, 1 and 0 force many ties, while a shift of 2900 over a spread of 3000 nearly
  // separates the sides. The last two shapes reach the top of the 32-bit range and then cover all
  // of it.
  const std::vector<Shape> shapes = {
      {100, 5, 0}, {100, 5, 1},     {1000, 400, 0},        {1000, 400, 60},    {0, 1, 0},
      {0, 0, 3},   {7, 3000, 2900}, {4294967000U, 200, 0}, {0, 4294967295U, 0}};
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 6; ++round) {
      // Eight is the smallest size for which rank_test gives a result, so the assertion below can
      // demand one.
      std::uniform_int_distribution<std::size_t> size(8, 70);
      std::uniform_int_distribution<std::uint64_t> value(0, shape.spread);
      std::vector<std::uint32_t> base(size(random));
      std::vector<std::uint32_t> changed(size(random));
      for (std::uint32_t& cycles : base) {
        cycles = static_cast<std::uint32_t>(shape.lowest + value(random));
      }
      for (std::uint32_t& cycles : changed) {
        // The sum is formed in 64 bits and capped afterwards, so a shape that passes the 32-bit
        // limit would saturate rather than wrap to a small value.
        const std::uint64_t drawn = shape.lowest + value(random) + shape.shift;
        cycles = static_cast<std::uint32_t>(std::min<std::uint64_t>(drawn, 4294967295U));
      }
      for (const double confidence : {0.95, 0.5, 0.999}) {
        SCOPED_TRACE(::testing::Message()
                     << "lowest " << shape.lowest << ", spread " << shape.spread << ", round "
                     << round << ", confidence " << confidence);
        const auto test = rank_test(histogram_of(base), histogram_of(changed), confidence);
        ASSERT_TRUE(test);
        const PlainTest plain = plain_test(base, changed, confidence);
        EXPECT_EQ(test->base_samples, base.size());
        EXPECT_EQ(test->changed_samples, changed.size());
        EXPECT_DOUBLE_EQ(test->u_statistic, plain.u);
        // The tolerance is relative once |z| passes 1 and absolute below that, because z may be 0.
        EXPECT_NEAR(test->z, plain.z, 1e-12 * std::max(1.0, std::fabs(plain.z)));
        // The p-value is two-sided, so only the size of z counts: |z| = 1.96 gives about 0.05.
        EXPECT_NEAR(test->p_value, std::erfc(std::fabs(plain.z) / std::sqrt(2.0)), 1e-12);
        // Exact equality is possible because the median is a whole number or a half, both of which
        // a double holds exactly at this size.
        EXPECT_EQ(test->shift, plain.shift);
        EXPECT_EQ(test->shift_low, plain.low);
        EXPECT_EQ(test->shift_high, plain.high);
        EXPECT_LE(test->shift_low, test->shift);
        EXPECT_GE(test->shift_high, test->shift);
        // The direction comes from U lying strictly above half the pairs, so an exact balance does
        // not count as longer.
        EXPECT_EQ(test->changed_longer(), plain.u > static_cast<double>(base.size()) *
                                                        static_cast<double>(changed.size()) / 2.0);
      }
    }
  }
}

TEST(RankTest, SaysNothingOfTinySidesAndNoChangeOfEqualOnes) {
  // The counts add up to 3 + 4 = 7 and 3 + 5 = 8 samples. What matters is this total and not the
  // number of distinct values, which is two in both.
  const std::vector<DurationCount> seven{{10, 3}, {12, 4}};
  const std::vector<DurationCount> eight{{10, 3}, {12, 5}};
  EXPECT_FALSE(rank_test(seven, eight));
  EXPECT_FALSE(rank_test(eight, seven));
  EXPECT_FALSE(rank_test({}, eight));
  EXPECT_TRUE(rank_test(eight, eight));

  const std::vector<DurationCount> all_equal{{500, 1000}};
  // One shared value leaves no spread to divide by, so z must come out as exactly 0 and p as 1,
  // not as NaN. The sides differ in size to show that this does not matter.
  const auto equal = rank_test(all_equal, std::vector<DurationCount>{{500, 9}});
  ASSERT_TRUE(equal);
  EXPECT_EQ(equal->z, 0.0);
  EXPECT_EQ(equal->p_value, 1.0);
  EXPECT_EQ(equal->shift, 0.0);
  EXPECT_EQ(equal->shift_low, 0);
  EXPECT_EQ(equal->shift_high, 0);
  EXPECT_FALSE(equal->changed_longer());
}

TEST(RankTest, CountsHugeGroupsExactly) {
  // 3e9 samples a side: pair counts past 2^64, ranks past 2^53.
  const std::vector<DurationCount> base{{100, 1'000'000'000}, {200, 2'000'000'000}};
  const std::vector<DurationCount> changed{{100, 1'000'000'000}, {201, 2'000'000'000}};
  const auto test = rank_test(base, changed);
  ASSERT_TRUE(test);
  // Pairs (c > b): 201 over both base values, 2e9 * 3e9; ties at 100: 1e9 * 1e9.
  EXPECT_DOUBLE_EQ(test->u_statistic, 2e9 * 3e9 + 0.5 * 1e9 * 1e9);
  EXPECT_TRUE(test->changed_longer());
  // U lies 2e18 above its mean with a deviation of about 6.3e13, so z exceeds 3e4 and the p-value
  // underflows to 0. The bound accepts that.
  EXPECT_LT(test->p_value, 1e-300);
  // Of the 9e18 differences, 4e18 are 1 (201 - 200), 2e18 are 101, 1e18 are
  // 0, 2e18 are -100: the middle ones are 1.
  EXPECT_EQ(test->shift, 1.0);
  // In sorted order the differences of 1 fill positions 3e18 to 7e18. The interval reaches only
  // about 1.3e14 to either side of the middle at 4.5e18, so both ends stay within that run.
  EXPECT_EQ(test->shift_low, 1);
  EXPECT_EQ(test->shift_high, 1);
}

TEST(RankTest, CountsSidesOfNearlyTwoToTheSixtyFourSamples) {
  // Each side alone just fits in 64 bits, but the two together do not, so the combined sample
  // count needs a wider type.
  constexpr std::uint64_t k_most = UINT64_MAX;
  const std::vector<DurationCount> base{{1, k_most}};
  const std::vector<DurationCount> changed{{2, k_most}};
  const auto test = rank_test(base, changed);
  ASSERT_TRUE(test);
  // Every pair has the changed side longer: U is the pair count, 2^128 - ...
  EXPECT_DOUBLE_EQ(test->u_statistic, static_cast<double>(k_most) * static_cast<double>(k_most));
  EXPECT_TRUE(test->changed_longer());
  EXPECT_LT(test->p_value, 1e-300);
  EXPECT_EQ(test->shift, 1.0);
  // Counts that add up past 2^64 - 1 are no histogram of real samples.
  const std::vector<DurationCount> too_many{{1, k_most}, {2, 1}};
  // The counts total 2^64, which would wrap to 0 in 64 bits. Such a histogram is refused on either
  // side, even when the other side is valid.
  EXPECT_FALSE(rank_test(too_many, changed));
  EXPECT_FALSE(rank_test(base, too_many));
}

TEST(NormalQuantile, InvertsTheDistributionToADoublesPrecision) {
  EXPECT_NEAR(internal::normal_quantile(0.975), 1.959963984540054, 1e-15);
  EXPECT_NEAR(internal::normal_quantile(0.5), 0.0, 1e-16);
  // The probabilities reach into both tails and include the mirrored pair 0.02425 and 0.97575.
  for (const double probability :
       {1e-12, 1e-6, 0.01, 0.02425, 0.2, 0.7, 0.97575, 0.995, 0.9999999}) {
    const double x = internal::normal_quantile(probability);
    // Feeding x back through the normal distribution function must return the probability. The
    // allowed error is 1e-15 up to a probability of 0.001 and grows in proportion above it, for
    // example 7e-13 at 0.7.
    EXPECT_NEAR(0.5 * std::erfc(-x / std::sqrt(2.0)), probability,
                1e-15 * std::max(1.0, probability / 1e-3))
        << probability;
  }
}

TEST(HolmAdjusted, StepsDownAndStaysMonotone) {
  struct Case {
    std::vector<double> p_values;
    std::vector<double> adjusted;
  };
  // Results stay in input order. In the four-value case the sorted values give 0.005 * 4 = 0.02,
  // 0.01 * 3 = 0.03 and 0.03 * 2 = 0.06, and 0.04 * 1 is raised to 0.06 so it does not fall below
  // its predecessor. With 0.5, 0.5 and 0.9 the first product, 1.5, is capped at 1 and the others
  // follow.
  const std::vector<Case> cases = {
      {{}, {}},
      {{0.3}, {0.3}},
      {{0.01, 0.04, 0.03, 0.005}, {0.03, 0.06, 0.06, 0.02}},
      // The third-smallest times 1 is below the second times 2: kept monotone.
      {{0.02, 0.021, 0.01}, {0.04, 0.04, 0.03}},
      {{0.5, 0.5, 0.9}, {1.0, 1.0, 1.0}},
      {{0.01, 0.01}, {0.02, 0.02}},
  };
  for (const Case& each : cases) {
    const std::vector<double> adjusted = holm_adjusted(each.p_values);
    ASSERT_EQ(adjusted.size(), each.adjusted.size());
    for (std::size_t index = 0; index < adjusted.size(); ++index) {
      EXPECT_DOUBLE_EQ(adjusted[index], each.adjusted[index]) << index;
    }
  }
}

TEST(ChangeFigures, SubtractUnsignedFiguresWithoutWrapping) {
  EXPECT_EQ(signed_change(10, 7), -3);
  EXPECT_EQ(signed_change(7, 10), 3);
  // A difference too large for the signed type saturates. The negative limit is -INT64_MAX rather
  // than INT64_MIN, so its absolute value still fits.
  EXPECT_EQ(signed_change(0, UINT64_MAX), INT64_MAX);
  EXPECT_EQ(signed_change(UINT64_MAX, 0), -INT64_MAX);
  // A change from zero has no percentage, so the result is empty instead of infinite.
  EXPECT_EQ(percent_change(0, 5), std::nullopt);
  EXPECT_DOUBLE_EQ(*percent_change(200, 150), -25.0);
  EXPECT_DOUBLE_EQ(*percent_change(200, 203), 1.5);
  EXPECT_EQ(change_status_name(ChangeStatus::Same), "same within noise");
  EXPECT_EQ(change_status_name(ChangeStatus::OnlyInChanged), "only in new");
  // A value outside the enumeration gets an empty name, so callers can pass it without a range
  // check.
  EXPECT_EQ(change_status_name(static_cast<ChangeStatus>(99)), "");
}

// The pointer leads into the report's own groups, so it is valid only while that report lives and
// its groups stay unchanged. A missing name gives null.
const GroupSummary* group_named(const QueryReport& report, const std::string& name) {
  const auto found = std::ranges::find(report.groups, name, &GroupSummary::name);
  return found == report.groups.end() ? nullptr : &*found;
}

TEST(DiffCaptures, GivesEachSideTheFiguresOfItsOwnQuery) {
  const ColumnarProfile base =
      kadu_synth::synthetic_columnar_profile({.tiles = 12, .samples_per_tile = 200, .seed = 3});
  // More tiles: some tile groups are only in the new capture.
  const ColumnarProfile changed =
      kadu_synth::synthetic_columnar_profile({.tiles = 15, .samples_per_tile = 180, .seed = 4});
  for (const GroupBy group_by : k_groupings) {
    for (const SortBy sort_by : k_orders) {
      Query asked;
      asked.group_by = group_by;
      asked.metadata_key = "block";
      asked.sort_by = sort_by;
      asked.sample_limit = 5;  // ignored: a diff lists no samples
      SCOPED_TRACE(::testing::Message() << "group_by " << group_by_name(group_by) << ", sort "
                                        << static_cast<int>(sort_by));
      const QueryReport base_report = query(base, asked);
      const QueryReport changed_report = query(changed, asked);
      const DiffReport diff = diff_captures(base, changed, asked, {.threads = 2});
      // The same diff on one thread must match the one on two, in group order as well as in
      // figures.
      const DiffReport one_thread = diff_captures(base, changed, asked, {.threads = 1});
      EXPECT_EQ(diff.groups, one_thread.groups);
      EXPECT_EQ(diff.base, one_thread.base);
      EXPECT_EQ(diff.changed, one_thread.changed);
      EXPECT_EQ(diff.query, asked);
      EXPECT_EQ(diff.base.sample_count, base_report.sample_count);
      EXPECT_EQ(diff.changed.matched_sample_count, changed_report.matched_sample_count);
      EXPECT_EQ(diff.changed.profile_span_cycles, changed_report.profile_span_cycles);
      EXPECT_EQ(diff.base.tile_count, 12U);
      std::size_t matched = 0;
      for (const GroupChange& change : diff.groups) {
        const GroupSummary* in_base = group_named(base_report, change.name);
        const GroupSummary* in_changed = group_named(changed_report, change.name);
        // A side is filled in exactly when that capture's own query has the group. The assertion
        // also protects the dereferences that follow.
        ASSERT_EQ(change.base.has_value(), in_base != nullptr) << change.name;
        ASSERT_EQ(change.changed.has_value(), in_changed != nullptr) << change.name;
        if (in_base != nullptr) {
          EXPECT_EQ(*change.base, *in_base);
          EXPECT_EQ(change.base_figure, ranking_figure(sort_by, *in_base));
        }
        if (in_changed != nullptr) {
          EXPECT_EQ(*change.changed, *in_changed);
        }
        if (in_base != nullptr && in_changed != nullptr) {
          ++matched;
          // A group present on both sides is still left untested when either side has too few
          // samples.
          EXPECT_EQ(change.test.has_value(),
                    in_base->sample_count >= k_least_tested_samples &&
                        in_changed->sample_count >= k_least_tested_samples);
        } else {
          EXPECT_EQ(change.status,
                    in_base != nullptr ? ChangeStatus::OnlyInBase : ChangeStatus::OnlyInChanged);
          EXPECT_FALSE(change.test);
        }
        // The figures are subtracted as signed numbers, since a group that shrank or vanished has
        // a negative change.
        EXPECT_EQ(change.change, static_cast<std::int64_t>(change.changed_figure) -
                                     static_cast<std::int64_t>(change.base_figure));
      }
      // Groups found on both sides are listed once, so they are taken off the sum of the two
      // lists.
      EXPECT_EQ(diff.groups.size(),
                base_report.groups.size() + changed_report.groups.size() - matched);
      for (std::size_t index = 1; index < diff.groups.size(); ++index) {
        // Order goes by the size of the change whatever its direction, so a large gain stands
        // above a small loss.
        EXPECT_GE(std::llabs(diff.groups[index - 1].change), std::llabs(diff.groups[index].change));
      }
      if (group_by == GroupBy::Tile) {
        // The captures have 15 and 12 tiles, which leaves 3 tile groups that the base lacks.
        EXPECT_EQ(
            std::ranges::count(diff.groups, ChangeStatus::OnlyInChanged, &GroupChange::status), 3);
      }
    }
  }
}

// One tile running kernels in turn, each sample's length given.
struct Step {
  std::string kernel;
  std::uint32_t cycles;
};

ProfileReport one_tile_report(const std::vector<Step>& steps) {
  ProfileReport report{.clock_hz = 1'000'000'000, .tiles = {{.physical_tile = 0, .samples = {}}}};
  // Each sample starts where the one before it ended, so the tile has no gaps. The total must stay
  // below 2^32 for the cycle counter not to wrap.
  std::uint32_t cycle = 1000;
  for (const Step& step : steps) {
    CycleSample sample;
    sample.step.kind = ProfileStepKind::Compute;
    sample.step.kernel = step.kernel;
    sample.start_cycle = cycle;
    cycle += step.cycles;
    sample.end_cycle = cycle;
    report.tiles[0].samples.push_back(sample);
  }
  return report;
}

TEST(DiffCaptures, FlagsTheKernelThatGotSlowerAndNothingElse) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::uint32_t> noise(900, 1100);
  std::vector<Step> base_steps;
  std::vector<Step> changed_steps;
  for (int index = 0; index < 300; ++index) {
    // Both captures reuse the same draws, so "b" is identical on the two sides and "a" differs
    // just by the added twentieth.
    const std::uint32_t a = noise(random);
    const std::uint32_t b = noise(random);
    base_steps.push_back({"a", a});
    base_steps.push_back({"b", b});
    // Integer division drops the fraction, so 919 grows by 45 and not 45.95. The measured change
    // is therefore slightly under 5 %, which the 0.2 tolerance below allows for.
    changed_steps.push_back({"a", a + a / 20});  // 5 % slower
    changed_steps.push_back({"b", b});
    if (index < 5) {
      base_steps.push_back({"gone", 50});
      changed_steps.push_back({"tiny", 5000});
    }
  }
  const ProfileReport base = one_tile_report(base_steps);
  const ProfileReport changed = one_tile_report(changed_steps);
  Query asked;
  asked.sort_by = SortBy::WorkCycles;
  const DiffReport diff = diff_captures(base, changed, asked, {});
  ASSERT_EQ(diff.groups.size(), 4U);
  EXPECT_EQ(diff.tested_groups, 2U);  // "tiny" and "gone" are on one side only
  // Total work decides the order: "tiny" adds 5 * 5000 = 25000 cycles, "a" gains about 300 * 50 =
  // 15000, "gone" loses 5 * 50 = 250 and "b" changes by 0.
  EXPECT_EQ(diff.groups[0].name, "tiny");
  EXPECT_EQ(diff.groups[0].status, ChangeStatus::OnlyInChanged);
  EXPECT_EQ(diff.groups[1].name, "a");
  EXPECT_EQ(diff.groups[1].status, ChangeStatus::Slower);
  EXPECT_LT(*diff.groups[1].adjusted_p_value, 1e-6);
  // A lower bound above 0 puts the whole interval on the slower side, in agreement with the
  // status.
  EXPECT_GT(diff.groups[1].test->shift_low, 0);
  EXPECT_NEAR(*diff.groups[1].percent, 5.0, 0.2);
  EXPECT_EQ(diff.groups[2].name, "gone");
  EXPECT_EQ(diff.groups[2].status, ChangeStatus::OnlyInBase);
  EXPECT_EQ(diff.groups[2].change, -250);
  EXPECT_EQ(diff.groups[3].name, "b");
  EXPECT_EQ(diff.groups[3].status, ChangeStatus::Same);
  EXPECT_EQ(diff.groups[3].test->p_value, 1.0);
  EXPECT_EQ(diff.groups[3].change, 0);

  // Swapping the captures must turn the verdict around and move the whole interval below 0.
  const DiffReport reversed = diff_captures(changed, base, asked, {});
  const auto a = std::ranges::find(reversed.groups, "a", &GroupChange::name);
  EXPECT_EQ(a->status, ChangeStatus::Faster);
  EXPECT_LT(a->test->shift_high, 0);

  // A stricter alpha than the adjusted p-value keeps it the same.
  const DiffReport strict =
      diff_captures(base, changed, asked, {.alpha = *diff.groups[1].adjusted_p_value / 2});
  // The same data and the same p-value now give no change, so the status depends on alpha and not
  // on the size of the shift alone.
  EXPECT_EQ(std::ranges::find(strict.groups, "a", &GroupChange::name)->status, ChangeStatus::Same);

  asked.limit = 2;
  const DiffReport cut = diff_captures(base, changed, asked, {});
  ASSERT_EQ(cut.groups.size(), 2U);
  EXPECT_EQ(cut.groups[1].name, "a");
  // The limit shortens the list after the testing is done: "b" is cut from the groups but still
  // counted as tested.
  EXPECT_EQ(cut.tested_groups, 2U);
}

TEST(DiffPartials, RefusesPartsOfCapturesAndDifferentQueries) {
  const ProfileReport report =
      kadu_synth::synthetic_profile({.tiles = 6, .samples_per_tile = 20, .seed = 9});
  Query asked;
  // The frame comes from the full report and is shared by the partials, so they place their
  // samples alike and differ just in tiles or query.
  const TimeFrame frame = query_time_frame(report, asked);
  const QueryPartial whole = query_partial(report, asked, frame, 0, 6);
  const QueryPartial part = query_partial(report, asked, frame, 0, 3);
  EXPECT_TRUE(diff_partials(whole, whole, {}));
  const auto refused = diff_partials(whole, part, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the new partial covers tiles 0 to 3 of its capture's 6, not all of them");
  Query other = asked;
  other.group_by = GroupBy::Kind;
  EXPECT_EQ(diff_partials(whole, query_partial(report, other, frame, 0, 6), {}).error(),
            "the two partials answer different queries");
  // The group limit and the sample limit do not make two queries different, unlike the grouping
  // changed above, so these partials can be compared.
  Query limited = asked;
  limited.limit = 1;
  limited.sample_limit = 4;
  EXPECT_TRUE(diff_partials(whole, query_partial(report, limited, frame, 0, 6), {}));
}

// The other figures are derived from the median to keep them in rising order. Integer division
// makes the minimum for a median of 7 equal to 3.
CalibrationMeasurement measurement(std::string kernel, std::uint64_t samples,
                                   std::uint32_t median) {
  return {.key = {.kernel = std::move(kernel), .dimensions = {}},
          .samples = samples,
          .minimum_cycles = median / 2,
          .median_cycles = median,
          .p95_cycles = median * 2,
          .maximum_cycles = median * 3};
}

TEST(DiffCalibrations, MatchesKeysAndTestsThoseWithCyclesOnBothSides) {
  CalibrationDatabase base{
      .schema_version = 1,
      .target = "t",
      .build_id = "1",
      .clock_hz = 5,
      .measurements = {measurement("conv", 100, 1000), measurement("gemm", 100, 400),
                       measurement("old", 3, 10)}};
  CalibrationDatabase changed = base;
  changed.build_id = "2";
  // One key of each sort: "conv" is unchanged, "gemm" has its median raised from 400 to 440, "old"
  // is dropped and "new" appears.
  changed.measurements = {measurement("conv", 100, 1000), measurement("gemm", 100, 440),
                          measurement("new", 50, 7)};
  std::vector<DurationCount> gemm_before;
  std::vector<DurationCount> gemm_after;
  // Forty values, each counted twice, give 80 samples a side. The base covers 380 to 419 and the
  // changed side 420 to 459, so they do not overlap and the middle difference is exactly 40.
  for (std::uint32_t cycles = 380; cycles < 420; ++cycles) {
    gemm_before.push_back({cycles, 2});
    gemm_after.push_back({cycles + 40, 2});
  }
  // Cycles are supplied for "gemm" alone, which is why one key is tested although two are present
  // on both sides.
  const std::vector<CalibrationCycles> base_cycles{{.key = {"gemm", {}}, .cycles = gemm_before}};
  const std::vector<CalibrationCycles> changed_cycles{{.key = {"gemm", {}}, .cycles = gemm_after}};

  const CalibrationDiff diff = diff_calibrations(base, changed, base_cycles, changed_cycles, {});
  ASSERT_EQ(diff.keys.size(), 4U);
  EXPECT_EQ(diff.tested_keys, 1U);
  // Weights: gemm 40 * 100, new 7 * 50, old 10 * 3, conv 0.
  EXPECT_EQ(diff.keys[0].key.kernel, "gemm");
  EXPECT_EQ(diff.keys[0].status, ChangeStatus::Slower);
  EXPECT_EQ(diff.keys[0].median_change, 40);
  EXPECT_DOUBLE_EQ(*diff.keys[0].median_percent, 10.0);
  EXPECT_EQ(diff.keys[0].test->shift, 40.0);
  EXPECT_EQ(diff.keys[1].key.kernel, "new");
  EXPECT_EQ(diff.keys[1].status, ChangeStatus::OnlyInChanged);
  EXPECT_EQ(diff.keys[2].key.kernel, "old");
  EXPECT_EQ(diff.keys[2].status, ChangeStatus::OnlyInBase);
  EXPECT_EQ(diff.keys[3].key.kernel, "conv");
  EXPECT_EQ(diff.keys[3].status, ChangeStatus::Same);
  // Being on both sides is not enough for a test: "conv" has no cycles to compare, so its status
  // stays Same.
  EXPECT_FALSE(diff.keys[3].test);

  // Without cycles nothing is tested, so nothing is beyond noise.
  const CalibrationDiff untested = diff_calibrations(base, changed, {}, {}, {});
  EXPECT_EQ(untested.tested_keys, 0U);
  // The first key is still "gemm" with its median up by 40, because the order needs no test, but
  // an untested key is not called slower.
  EXPECT_EQ(untested.keys[0].status, ChangeStatus::Same);
}

}  // namespace
}  // namespace kadu_profile
