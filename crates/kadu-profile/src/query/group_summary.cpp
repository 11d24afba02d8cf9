/*
 * Turns one group's accumulated members into a summary and puts summaries in listing order.
 * group_summary measures the union of the intervals, so a cycle covered by several members counts
 * once, takes order statistics from the durations, and passes both to internal::summarize.
 * compare_groups then ranks the results by the chosen measure.
 */
#include "kadu_profile/group_summary.hpp"

#include "query/internal/interval_union.hpp"
#include "query/internal/summary.hpp"
#include "statistics/internal/order_statistics.hpp"

#include <algorithm>
#include <utility>

namespace kadu_profile {
namespace {

// Larger numbers list first.
template <typename Number>
std::strong_ordering descending(Number left, Number right) noexcept {
  // The operands are swapped: for 5 and 3 this compares 3 with 5 and gives less, so 5 comes first.
  return right <=> left;
}

}  // namespace

// Overlaps count once: [0, 10) and [5, 20) give 20, not 25.
std::uint64_t union_length(std::span<const Interval> intervals) {
  internal::IntervalUnion covered;
  for (const auto& [start, end] : intervals) {
    covered.add(start, end);
  }
  // take_runs() consumes the union and first merges the intervals still pending, which the runs
  // alone would leave out.
  return internal::runs_length(std::move(covered).take_runs());
}

// `sorted` must ascend, as the value is picked by position; an empty list gives 0.
std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint32_t percentage) noexcept {
  return sorted.empty() ? 0 : sorted[internal::percentile_index(sorted.size(), percentage)];
}

GroupSummary group_summary(std::string name, Accumulator accumulator, std::uint64_t clock_hz) {
  internal::GroupTotals totals{
      .dimensions = std::move(accumulator.dimensions),
      .tile_count = accumulator.tiles.size(),
      .phase_count = accumulator.phases.size(),
      .phase_cycles = union_length(accumulator.intervals),
      .work_cycles = accumulator.work_cycles,
      .first_offset = accumulator.first_offset,
      .last_offset = accumulator.last_offset,
  };
  internal::SelectionScratch scratch;
  const internal::OrderStatistics statistics =
      internal::order_statistics(accumulator.durations, scratch);
  return internal::summarize(std::move(name), std::move(totals), accumulator.durations.size(),
                             statistics, clock_hz);
}

std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) noexcept {
  std::strong_ordering primary = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::PhaseCycles:
      primary = descending(left.phase_cycles, right.phase_cycles);
      break;
    case SortBy::WorkCycles:
      primary = descending(left.work_cycles, right.work_cycles);
      break;
    case SortBy::MaximumCycles:
      primary = descending(left.maximum_cycles, right.maximum_cycles);
      break;
    case SortBy::Samples:
      primary = descending(left.sample_count, right.sample_count);
      break;
    case SortBy::Name:
      primary = left.name <=> right.name;
      break;
  }
  if (primary != 0) {
    return primary;
  }
  // Ties go to the smaller first offset, then to the name, both ascending even when the measure
  // descends.
  if (const auto by_offset = left.first_offset <=> right.first_offset; by_offset != 0) {
    return by_offset;
  }
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned: a name starting with a byte above 0x7F sorts after "z".
  return left.name <=> right.name;
}

}  // namespace kadu_profile
