/*
 * Tests whether one side's durations tend to be longer than the other's, and estimates by how
 * much. It works on histograms, so the cost follows the distinct values rather than the samples.
 * One merge of both sides yields the U statistic and tie term, from which a normal approximation
 * gives z and the p-value; ranked pair differences then give the median shift and its confidence
 * interval.
 */
#include "kadu_profile/rank_test.hpp"

#include "diff/internal/normal_quantile.hpp"
#include "diff/internal/pair_differences.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kadu_profile {
namespace {

using internal::PairCount;

// U of the changed side in two exact parts, the pairs (b, c) with c > b and
// those with c == b, and the tie term: the sum of t^3 - t over every value
// held t times by the two sides together.
struct RankSums {
  PairCount longer = 0;
  PairCount tied = 0;
  long double tie_term = 0.0L;
};

// Handles one distinct value per step, taking it from both sides when they share it. With base 5
// (twice) and changed 5 (once) and 7 (three times), value 5 adds 2 tied pairs and value 7 adds 6
// longer ones, so U is 6 + 2/2 = 7 of 8 pairs.
RankSums rank_sums(std::span<const DurationCount> base, std::span<const DurationCount> changed) {
  RankSums sums;
  std::uint64_t base_below = 0;
  std::size_t b = 0;
  std::size_t c = 0;
  while (b < base.size() || c < changed.size()) {
    const bool take_base =
        c == changed.size() || (b < base.size() && base[b].cycles <= changed[c].cycles);
    const bool take_changed =
        b == base.size() || (c < changed.size() && changed[c].cycles <= base[b].cycles);
    const std::uint64_t base_equal = take_base ? base[b].count : 0;
    const std::uint64_t changed_equal = take_changed ? changed[c].count : 0;
    sums.longer += static_cast<PairCount>(changed_equal) * base_below;
    sums.tied += static_cast<PairCount>(changed_equal) * base_equal;
    const auto tied =
        static_cast<long double>(base_equal) + static_cast<long double>(changed_equal);
    sums.tie_term += tied * tied * tied - tied;
    // Added only after the pairs are counted, so that equal values land in `tied` and not in
    // `longer`.
    base_below += base_equal;
    b += take_base ? 1 : 0;
    c += take_changed ? 1 : 0;
  }
  return sums;
}

// The samples `counts` holds, or nothing when they pass 2^64 - 1.
std::optional<std::uint64_t> checked_total(std::span<const DurationCount> counts) noexcept {
  std::uint64_t total = 0;
  for (const DurationCount& entry : counts) {
    if (entry.count > std::numeric_limits<std::uint64_t>::max() - total) {
      return std::nullopt;
    }
    total += entry.count;
  }
  return total;
}

// Hodges-Lehmann: the middle pair difference, or the mean of the middle two.
double median_difference(const internal::PairDifferences& differences) {
  const PairCount pairs = differences.count();
  const std::int64_t upper =
      differences.at_rank(pairs / 2, differences.lowest(), differences.highest());
  // With 7 pairs the middle is rank 3 alone; with 8 it is the mean of ranks 3 and 4, and the upper
  // one already found bounds the search for the lower.
  if (pairs % 2 == 1) {
    return static_cast<double>(upper);
  }
  const std::int64_t lower = differences.at_rank(pairs / 2 - 1, differences.lowest(), upper);
  return (static_cast<double>(lower) + static_cast<double>(upper)) / 2.0;
}

// The rank of the interval's lower end among the ascending pair differences.
PairCount interval_rank(PairCount pairs, std::uint64_t base_samples, std::uint64_t changed_samples,
                        double confidence) {
  // Two-sided, so a confidence of 0.95 asks for the 0.975 quantile, about 1.96. For 10 samples a
  // side, 50 - 1.96 * sqrt(175) floors to rank 24, and the caller mirrors it to 75 of 0 to 99.
  const double quantile = internal::normal_quantile((1.0 + confidence) / 2.0);
  const double total = static_cast<double>(base_samples) + static_cast<double>(changed_samples);
  const double product = static_cast<double>(pairs);
  const double rank =
      std::floor(product / 2.0 - quantile * std::sqrt(product * (total + 1.0) / 12.0));
  const PairCount highest = (pairs - 1) / 2;
  // A negative or NaN rank becomes 0, which widens the interval to the full range of differences.
  // The cap below keeps the lower end from crossing its mirror image.
  if (!(rank > 0.0)) {
    return 0;
  }
  return std::min(static_cast<PairCount>(rank), highest);
}

}  // namespace

// U above half of all pairs means the changed side is longer more often than shorter.
bool RankTest::changed_longer() const noexcept {
  return u_statistic >
         static_cast<double>(base_samples) * static_cast<double>(changed_samples) / 2.0;
}

std::optional<RankTest> rank_test(std::span<const DurationCount> base,
                                  std::span<const DurationCount> changed, double confidence) {
  const std::optional<std::uint64_t> base_total = checked_total(base);
  const std::optional<std::uint64_t> changed_total = checked_total(changed);
  if (!base_total || !changed_total || *base_total < k_least_tested_samples ||
      *changed_total < k_least_tested_samples) {
    return std::nullopt;
  }
  const std::uint64_t base_samples = *base_total;
  const std::uint64_t changed_samples = *changed_total;
  const RankSums sums = rank_sums(base, changed);
  const PairCount pairs = static_cast<PairCount>(base_samples) * changed_samples;
  RankTest test{.base_samples = base_samples, .changed_samples = changed_samples};
  test.u_statistic = static_cast<double>(sums.longer) + static_cast<double>(sums.tied) / 2.0;

  const long double n = static_cast<long double>(base_samples) + changed_samples;
  // Ties shrink the variance. If all samples share one value, the tie term divides out to n + 1
  // and the variance is 0; the clamp below stops rounding from putting a negative value under the
  // root.
  const long double variance =
      static_cast<long double>(pairs) / 12.0L * ((n + 1.0L) - sums.tie_term / (n * (n - 1.0L)));
  const double deviation = static_cast<double>(std::sqrt(std::max(variance, 0.0L)));
  const double distance = test.u_statistic - static_cast<double>(pairs) / 2.0;
  // Continuity correction: U moves in steps, so half a unit is taken off the distance. Without any
  // distance or deviation left, z and the p-value keep their defaults.
  const double corrected = std::max(std::fabs(distance) - 0.5, 0.0);
  if (deviation > 0.0 && corrected > 0.0) {
    test.z = std::copysign(corrected / deviation, distance);
    test.p_value = std::min(1.0, internal::two_sided_normal_tail(test.z));
  }

  const internal::PairDifferences differences(base, changed);
  test.shift = median_difference(differences);
  // The interval's ends lie on either side of the shift.
  const PairCount low_rank = interval_rank(pairs, base_samples, changed_samples, confidence);
  // The shift can end in .5 while the search runs on integers, so it is rounded outwards: a shift
  // of 2.5 bounds the lower end by 3 and the upper end by 2.
  test.shift_low = differences.at_rank(low_rank, differences.lowest(),
                                       static_cast<std::int64_t>(std::ceil(test.shift)));
  test.shift_high =
      differences.at_rank(pairs - 1 - low_rank, static_cast<std::int64_t>(std::floor(test.shift)),
                          differences.highest());
  return test;
}

}  // namespace kadu_profile
