#pragma once

// Whether two sets of exact durations differ beyond noise: the Wilcoxon–
// Mann–Whitney rank-sum test and the Hodges–Lehmann shift, computed from
// value-to-count histograms in time linear in their distinct values, so a
// group of a hundred million samples costs what its few thousand distinct
// lengths cost.

#include "kadu_profile/partial.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kadu_profile {

// Fewer samples than this on either side and the test says nothing: the
// normal approximation it rests on is too coarse there.
inline constexpr std::uint64_t k_least_tested_samples = 8;

// The test of durations `base` against durations `changed`.
struct RankTest {
  std::uint64_t base_samples = 0;
  std::uint64_t changed_samples = 0;
  // U of the changed side: the pairs (b, c) with c > b, plus half the pairs
  // with c == b. Half of base_samples * changed_samples when neither side
  // tends to be longer.
  double u_statistic = 0.0;
  // (U - mean) over its standard deviation with the tie correction, moved
  // half a unit toward 0 (continuity correction); 0 when every value on
  // both sides is equal.
  double z = 0.0;
  // Two-sided, from the normal approximation: the chance of a U at least as
  // far from its mean were both sides drawn from one distribution. 1 when
  // every value is equal.
  double p_value = 1.0;
  // The Hodges–Lehmann shift: the median of c - b over every pair, in
  // cycles (a half when the middle two differ), and the interval of
  // confidence `confidence` around it: the pair differences of ranks k and
  // n - 1 - k (from 0, ascending) of the n = base_samples * changed_samples,
  // k = floor(n / 2 - q * sqrt(n * (base_samples + changed_samples + 1) / 12)),
  // q the standard normal quantile of (1 + confidence) / 2, k clamped to
  // [0, (n - 1) / 2].
  double shift = 0.0;
  std::int64_t shift_low = 0;
  std::int64_t shift_high = 0;
  // The changed side tends to be longer (U above its mean), or shorter.
  [[nodiscard]] bool changed_longer() const noexcept;
  bool operator==(const RankTest&) const = default;
};

// The test of two histograms (ascending distinct cycles, counts >= 1, as a
// PartialGroup or CalibrationCycles holds them); nothing when either side
// holds fewer than k_least_tested_samples samples, or more than 2^64 - 1. The p-value equals
// SciPy's mannwhitneyu(changed, base, use_continuity=True,
// alternative="two-sided", method="asymptotic") to rounding. `confidence`
// in (0, 1).
[[nodiscard]] std::optional<RankTest> rank_test(std::span<const DurationCount> base,
                                                std::span<const DurationCount> changed,
                                                double confidence = 0.95);

// Holm's step-down adjustment of `p_values` for testing them all at once:
// in ascending order the i-th (from 0) becomes max over j <= i of
// min(1, (m - j) * p_j), m the number of values; returned in the order
// given. A change is beyond noise at family-wise error rate alpha when its
// adjusted p-value is below alpha.
[[nodiscard]] std::vector<double> holm_adjusted(std::span<const double> p_values);

}  // namespace kadu_profile
