#include "query/engine/group_table.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace kadu_profile::internal {

PartialGroup GroupState::sealed(std::string name, const PhaseIndex& phase_index,
                                HistogramScratch& scratch) && {
  // Tiles are mostly met in ascending order already.
  if (!std::ranges::is_sorted(tiles)) {
    std::ranges::sort(tiles);
  }
  tiles.erase(std::ranges::unique(tiles).begin(), tiles.end());
  std::vector<std::uint64_t> phase_keys;
  phases.for_each_id([&](std::uint32_t id) { phase_keys.push_back(phase_index.key_of(id)); });
  std::ranges::sort(phase_keys);
  phase_keys.erase(std::ranges::unique(phase_keys).begin(), phase_keys.end());
  std::vector<Interval> runs = std::move(intervals).take_runs();
  // Every member has a length, so the runs begin at the earliest start and
  // end at the latest end.
  const std::uint64_t first_offset = runs.empty() ? 0 : runs.front().first;
  const std::uint64_t last_offset = runs.empty() ? 0 : runs.back().second;
  return PartialGroup{
      .name = std::move(name),
      .dimensions = std::move(dimensions),
      .durations = std::move(durations).counts(scratch),
      .tiles = std::move(tiles),
      .phases = std::move(phase_keys),
      .intervals = std::move(runs),
      .work_cycles = work_cycles,
      .first_offset = first_offset,
      .last_offset = last_offset,
  };
}

}  // namespace kadu_profile::internal
