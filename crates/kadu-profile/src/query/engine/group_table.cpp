#include "query/engine/group_table.hpp"

#include "kadu_profile/query_report.hpp"
#include "query/internal/summary.hpp"

namespace kadu_profile::internal {

void GroupState::absorb(GroupState& later, std::span<const std::uint32_t> phase_id) {
  durations.append(later.durations);
  tiles.insert(tiles.end(), later.tiles.begin(), later.tiles.end());
  phases.absorb(later.phases, phase_id, durations.size());
  intervals.absorb(later.intervals);
  work_cycles += later.work_cycles;
  first_offset = std::min(first_offset, later.first_offset);
  last_offset = std::max(last_offset, later.last_offset);
}

GroupSummary GroupState::summary(std::string name, PhaseCounter& counter, SelectionScratch& scratch,
                                 std::uint64_t clock_hz) && {
  std::ranges::sort(tiles);
  const auto distinct_tiles = static_cast<std::uint64_t>(
      std::ranges::distance(tiles.begin(), std::ranges::unique(tiles).begin()));
  GroupTotals totals{
      .dimensions = std::move(dimensions),
      .tile_count = distinct_tiles,
      .phase_count = phases.count(counter),
      .phase_cycles = intervals.length(),
      .work_cycles = work_cycles,
      .first_offset = first_offset,
      .last_offset = last_offset,
  };
  return summarize(std::move(name), std::move(totals), durations.size(),
                   order_statistics(durations, scratch), clock_hz);
}

}  // namespace kadu_profile::internal
