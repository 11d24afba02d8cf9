#include "kadu_profile/partial.hpp"

#include <algorithm>

namespace kadu_profile {
namespace {

// Products of two sample counts, which 64 bits cannot hold.
__extension__ using Wide = unsigned __int128;

// The least whole r with r * whole >= part * parts, as a wide number.
Wide first_run_at(std::uint64_t part, std::uint64_t parts, std::uint64_t whole) {
  return (Wide{part} * parts + whole - 1) / whole;
}

std::vector<TileRun> runs_from_starts(const std::vector<std::uint64_t>& starts,
                                      std::uint64_t tiles) {
  std::vector<TileRun> runs;
  runs.reserve(starts.size());
  for (std::size_t index = 0; index < starts.size(); ++index) {
    runs.push_back({starts[index], index + 1 < starts.size() ? starts[index + 1] : tiles});
  }
  return runs;
}

}  // namespace

std::vector<TileRun> tile_runs(std::span<const std::uint64_t> tile_offsets,
                               std::optional<std::uint64_t> tiles_per_run,
                               std::uint64_t run_count) {
  const std::uint64_t tiles = tile_offsets.empty() ? 0 : tile_offsets.size() - 1;
  if (tiles == 0) {
    return {TileRun{}};
  }
  std::vector<std::uint64_t> starts{0};
  if (tiles_per_run) {
    const std::uint64_t step = std::max<std::uint64_t>(*tiles_per_run, 1);
    for (std::uint64_t first = step; first < tiles && first >= step; first += step) {
      starts.push_back(first);  // (first >= step stops the sum that wraps)
    }
    return runs_from_starts(starts, tiles);
  }
  const std::uint64_t origin = tile_offsets.front();
  const std::uint64_t samples = tile_offsets.back() - origin;
  if (samples == 0) {
    return {TileRun{0, tiles}};
  }
  // More runs than samples cut where as many would: at every tile that holds one.
  const std::uint64_t runs = std::clamp<std::uint64_t>(run_count, 1, samples);
  bool first_found = false;
  for (std::uint64_t tile = 0; tile < tiles; ++tile) {
    const std::uint64_t begin = tile_offsets[tile] - origin;
    const std::uint64_t end = tile_offsets[tile + 1] - origin;
    // Run r starts here when sample r * samples / runs lies in [begin, end).
    const Wide first_run = first_run_at(begin, runs, samples);
    if (begin == end || first_run >= first_run_at(end, runs, samples) || first_run >= runs) {
      continue;
    }
    if (first_found) {
      starts.push_back(tile);
    }
    first_found = true;  // the first run starts at tile 0 whatever lies before
  }
  return runs_from_starts(starts, tiles);
}

}  // namespace kadu_profile
