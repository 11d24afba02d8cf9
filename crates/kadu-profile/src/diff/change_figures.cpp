/*
 * Turns pairs of cycle or sample figures into the status, change and percentage that a diff
 * reports. The figure of a group follows the query's sort order, and the arithmetic works on
 * unsigned values so that no subtraction wraps. The noise verdict decides only between the three
 * statuses of a group present on both sides.
 */
#include "kadu_profile/diff.hpp"

#include "diff/internal/noise_verdicts.hpp"

#include <limits>

namespace kadu_profile {

std::string_view change_status_name(ChangeStatus status) noexcept {
  switch (status) {
    case ChangeStatus::Slower:
      return "slower";
    case ChangeStatus::Faster:
      return "faster";
    case ChangeStatus::Same:
      return "same within noise";
    case ChangeStatus::OnlyInBase:
      return "only in base";
    case ChangeStatus::OnlyInChanged:
      return "only in new";
  }
  return {};
}

// Sorting by name has no figure of its own, so it falls back to work cycles.
std::uint64_t ranking_figure(SortBy sort_by, const GroupSummary& group) noexcept {
  switch (sort_by) {
    case SortBy::PhaseCycles:
      return group.phase_cycles;
    case SortBy::MaximumCycles:
      return group.maximum_cycles;
    case SortBy::Samples:
      return group.sample_count;
    case SortBy::WorkCycles:
    case SortBy::Name:
      break;
  }
  return group.work_cycles;
}

// Subtracts the smaller value from the larger and clamps before the cast, so a difference past the
// signed range saturates: 100 and 70 give -30.
std::int64_t signed_change(std::uint64_t base, std::uint64_t changed) noexcept {
  constexpr auto k_largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (changed >= base) {
    return static_cast<std::int64_t>(std::min(changed - base, k_largest));
  }
  return -static_cast<std::int64_t>(std::min(base - changed, k_largest));
}

// A base of 0 gives nothing, since no percentage exists; 200 to 150 gives -25.
std::optional<double> percent_change(std::uint64_t base, std::uint64_t changed) noexcept {
  if (base == 0) {
    return std::nullopt;
  }
  const double magnitude = static_cast<double>(changed >= base ? changed - base : base - changed);
  const double percent = 100.0 * magnitude / static_cast<double>(base);
  return changed >= base ? percent : -percent;
}

namespace internal {

ChangeStatus noise_verdict(const std::optional<RankTest>& test,
                           std::optional<double> adjusted_p_value, double alpha) noexcept {
  // Written as a negated "less than" so that a NaN p-value also counts as noise.
  if (!test || !adjusted_p_value || !(*adjusted_p_value < alpha)) {
    return ChangeStatus::Same;
  }
  return test->changed_longer() ? ChangeStatus::Slower : ChangeStatus::Faster;
}

}  // namespace internal
}  // namespace kadu_profile
