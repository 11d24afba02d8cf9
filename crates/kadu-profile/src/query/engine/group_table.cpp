#include "query/engine/group_table.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace kadu_profile::internal {
namespace {

// The histogram of `durations`, gathered into `scratch.values` first.
std::vector<DurationCount> histogram_of(const DurationList& durations, HistogramScratch& scratch) {
  scratch.values.clear();
  scratch.values.reserve(durations.size());
  durations.for_each_block([&scratch](std::span<const std::uint32_t> block) {
    scratch.values.insert(scratch.values.end(), block.begin(), block.end());
  });
  return duration_counts(std::span<std::uint32_t>(scratch.values), scratch);
}

}  // namespace

PartialGroup GroupState::sealed(std::string name, const PhaseIndex& phase_index,
                                HistogramScratch& scratch) && {
  std::ranges::sort(tiles);
  tiles.erase(std::ranges::unique(tiles).begin(), tiles.end());
  std::vector<std::uint64_t> phase_keys;
  phases.for_each_id([&](std::uint32_t id) { phase_keys.push_back(phase_index.key_of(id)); });
  std::ranges::sort(phase_keys);
  phase_keys.erase(std::ranges::unique(phase_keys).begin(), phase_keys.end());
  return PartialGroup{
      .name = std::move(name),
      .dimensions = std::move(dimensions),
      .durations = histogram_of(durations, scratch),
      .tiles = std::move(tiles),
      .phases = std::move(phase_keys),
      .intervals = std::move(intervals).take_runs(),
      .work_cycles = work_cycles,
      .first_offset = first_offset,
      .last_offset = last_offset,
  };
}

}  // namespace kadu_profile::internal
