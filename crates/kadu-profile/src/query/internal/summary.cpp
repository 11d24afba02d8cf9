/*
 * Turns a group's totals and order statistics into its report row, deriving the averages and the
 * time in milliseconds from the raw cycle counts.
 */
#include "query/internal/summary.hpp"

#include "kadu_profile/query_report.hpp"
#include "kadu_profile/timebase.hpp"

#include <utility>

namespace kadu_profile::internal {
namespace {

// Zero stands in for an undefined average, so an empty group yields 0.0 and not NaN.
double ratio(std::uint64_t numerator, std::uint64_t denominator) noexcept {
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

}  // namespace

GroupSummary summarize(std::string name, GroupTotals totals, std::uint64_t sample_count,
                       const OrderStatistics& statistics, std::uint64_t clock_hz) {
  // Only the dimensions are moved out of totals, so its counters stay readable below. Work of 300
  // cycles over 100 phase cycles gives 3.0 average active tiles.
  return GroupSummary{
      .name = std::move(name),
      .dimensions = std::move(totals.dimensions),
      .sample_count = sample_count,
      .tile_count = totals.tile_count,
      .phase_count = totals.phase_count,
      .phase_cycles = totals.phase_cycles,
      .phase_ms = cycles_to_ms(totals.phase_cycles, clock_hz),
      .work_cycles = totals.work_cycles,
      .average_active_tiles = ratio(totals.work_cycles, totals.phase_cycles),
      .mean_cycles = ratio(totals.work_cycles, sample_count),
      .p50_cycles = statistics.p50,
      .p95_cycles = statistics.p95,
      .maximum_cycles = statistics.maximum,
      .first_offset = totals.first_offset,
      .last_offset = totals.last_offset,
  };
}

}  // namespace kadu_profile::internal
