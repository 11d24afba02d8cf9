/*
 * Walks the supersteps with all tiles side by side to fix the times they share. The latest compute
 * end sets the release, the longest exchange sets the superstep's end, and that end is where every
 * tile starts the next one. The draws depend on seed and coordinates alone, so the tile writer can
 * repeat them in another order and land on these times.
 */
#include "timeline.hpp"

#include "run.hpp"

#include <algorithm>

namespace kadu_synth::superstep {

Timeline make_timeline(const Workload& workload, std::uint64_t seed, std::uint32_t tiles,
                       std::uint64_t supersteps) {
  Timeline timeline;
  timeline.releases.reserve(supersteps);
  timeline.exchange_ends.reserve(supersteps);
  std::vector<std::uint64_t> starts(tiles);
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    starts[tile] = entry_skew(seed, tile);
  }
  for (std::uint64_t index = 0; index < supersteps; ++index) {
    const Superstep& step = workload.body[index % workload.body.size()];
    std::uint64_t slowest = 0;
    std::uint32_t longest_exchange = 0;
    for (std::uint32_t tile = 0; tile < tiles; ++tile) {
      std::uint64_t end = starts[tile];
      for (const Slot& slot : step.slots) {
        end += compute_cycles(workload, seed, tile, index, slot);
      }
      slowest = std::max(slowest, end);
      longest_exchange =
          std::max(longest_exchange, exchange_cycles(workload, seed, tile, index, step));
    }
    // With tiles done at 5000 and 5200, latency 50, longest exchange 900 and fence 20, the release
    // is 5250 and the exchange end 6170.
    const std::uint64_t release = slowest + sync_latency(seed, index);
    const std::uint64_t exchange_end = release + longest_exchange + exchange_fence(seed, index);
    timeline.releases.push_back(release);
    timeline.exchange_ends.push_back(exchange_end);
    std::ranges::fill(starts, exchange_end);
  }
  // After the last superstep each tile ends with its own exchange.
  for (std::uint32_t tile = 0; tile < tiles && supersteps > 0; ++tile) {
    // The loop condition keeps supersteps above 0 here, so this cannot wrap and releases.back()
    // exists.
    const std::uint64_t last = supersteps - 1;
    timeline.tile_ends.push_back(
        timeline.releases.back() +
        exchange_cycles(workload, seed, tile, last, workload.body[last % workload.body.size()]));
  }
  return timeline;
}

}  // namespace kadu_synth::superstep
