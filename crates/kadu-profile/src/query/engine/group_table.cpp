#include "query/engine/group_table.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace kadu_profile::internal {
namespace {

// Sorts `values`, which come as a few ascending runs (the tiles of a group,
// met once in each slice of time a thread scanned): runs are merged in pairs,
// so a handful of runs costs a few passes rather than a full sort.
void sort_ascending_runs(std::vector<std::uint32_t>& values) {
  constexpr std::size_t k_most_runs = 64;  // past this, a plain sort
  std::vector<std::size_t> starts = {0};
  for (std::size_t index = 1; index < values.size(); ++index) {
    if (values[index] < values[index - 1]) {
      if (starts.size() == k_most_runs) {
        std::ranges::sort(values);
        return;
      }
      starts.push_back(index);
    }
  }
  starts.push_back(values.size());
  std::vector<std::uint32_t> merged_values(values.size());
  while (starts.size() > 2) {
    std::vector<std::size_t> merged = {0};
    const auto at = [](std::vector<std::uint32_t>& list, std::size_t index) {
      return list.begin() + static_cast<std::ptrdiff_t>(index);
    };
    std::size_t run = 0;
    for (; run + 2 < starts.size(); run += 2) {
      std::merge(at(values, starts[run]), at(values, starts[run + 1]), at(values, starts[run + 1]),
                 at(values, starts[run + 2]), at(merged_values, starts[run]));
      merged.push_back(starts[run + 2]);
    }
    if (run + 1 < starts.size()) {
      // An odd run out waits for the next round.
      std::copy(at(values, starts[run]), values.end(), at(merged_values, starts[run]));
      merged.push_back(starts.back());
    }
    values.swap(merged_values);
    starts = std::move(merged);
  }
}

}  // namespace

PartialGroup GroupState::sealed(std::string name, const PhaseIndex& phase_index,
                                HistogramScratch& scratch) && {
  sort_ascending_runs(tiles);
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
