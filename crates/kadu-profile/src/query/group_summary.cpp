#include "kadu_profile/group_summary.hpp"

#include "kadu_profile/timebase.hpp"

#include <algorithm>
#include <utility>

namespace kadu_profile {
namespace {

// Sorts `intervals` and measures their union; the caller's list is reordered.
std::uint64_t union_length_sorting(std::vector<Interval>& intervals) {
  if (intervals.empty()) {
    return 0;
  }
  std::ranges::sort(intervals);
  std::uint64_t total = 0;
  auto [start, end] = intervals.front();
  for (const auto& [next_start, next_end] : intervals) {
    // Touching runs merge too; counting them apart would give the same total.
    if (next_start <= end) {
      end = std::max(end, next_end);
    } else {
      total += end - start;
      start = next_start;
      end = next_end;
    }
  }
  return total + (end - start);
}

double ratio(std::uint64_t numerator, std::uint64_t denominator) noexcept {
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Larger numbers list first.
template <typename Number>
std::strong_ordering descending(Number left, Number right) noexcept {
  return right <=> left;
}

}  // namespace

std::uint64_t union_length(std::span<const Interval> intervals) {
  std::vector<Interval> copy(intervals.begin(), intervals.end());
  return union_length_sorting(copy);
}

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint32_t percentage) noexcept {
  if (sorted.empty()) {
    return 0;
  }
  const std::size_t last = sorted.size() - 1;
  const std::size_t index = last * percentage / 100;
  return sorted[std::min(index, last)];
}

GroupSummary group_summary(std::string name, Accumulator accumulator, std::uint64_t clock_hz) {
  std::vector<std::uint32_t>& durations = accumulator.durations;
  std::ranges::sort(durations);
  const std::uint64_t phase_cycles = union_length_sorting(accumulator.intervals);
  const std::uint64_t sample_count = durations.size();
  return GroupSummary{
      .name = std::move(name),
      .dimensions = std::move(accumulator.dimensions),
      .sample_count = sample_count,
      .tile_count = accumulator.tiles.size(),
      .phase_count = accumulator.phases.size(),
      .phase_cycles = phase_cycles,
      .phase_ms = cycles_to_ms(phase_cycles, clock_hz),
      .work_cycles = accumulator.work_cycles,
      .average_active_tiles = ratio(accumulator.work_cycles, phase_cycles),
      .mean_cycles = ratio(accumulator.work_cycles, sample_count),
      .p50_cycles = percentile(durations, 50),
      .p95_cycles = percentile(durations, 95),
      .maximum_cycles = durations.empty() ? 0 : durations.back(),
      .first_offset = accumulator.first_offset,
      .last_offset = accumulator.last_offset,
  };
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
  if (const auto by_offset = left.first_offset <=> right.first_offset; by_offset != 0) {
    return by_offset;
  }
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned: a name starting with a byte above 0x7F sorts after "z".
  return left.name <=> right.name;
}

}  // namespace kadu_profile
