/*
 * Turns one merged group into its report summary by deriving the totals from the group's lists and
 * passing them to summarize with the duration statistics.
 */
#include "query/engine/partial_summary.hpp"

#include "query/internal/interval_union.hpp"
#include "query/internal/summary.hpp"
#include "statistics/internal/duration_counts.hpp"

namespace kadu_profile::internal {

GroupSummary partial_summary(const PartialGroup& group, std::uint64_t clock_hz) {
  // Tiles and phases are lists of distinct values, so their sizes are the counts: tiles {1, 3, 5}
  // give 3.
  GroupTotals totals{
      .dimensions = group.dimensions,
      .tile_count = group.tiles.size(),
      .phase_count = group.phases.size(),
      .phase_cycles = runs_length(group.intervals),
      .work_cycles = group.work_cycles,
      .first_offset = group.first_offset,
      .last_offset = group.last_offset,
  };
  return summarize(group.name, std::move(totals), total_count(group.durations),
                   order_statistics(group.durations), clock_hz);
}

}  // namespace kadu_profile::internal
