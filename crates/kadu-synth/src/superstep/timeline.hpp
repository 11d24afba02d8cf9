#pragma once

// The superstep model's shared clock, worked out before any sample is
// written.

#include "workload.hpp"

#include <cstdint>
#include <vector>

namespace kadu_synth::superstep {

// When each superstep's synchronisation releases every tile, and when its
// exchange is over everywhere, on the common 64-bit clock; and where each
// tile ends. The tiles run in step, so this pass draws every compute and
// exchange length once before the build draws them again tile by tile.
struct Timeline {
  std::vector<std::uint64_t> releases;
  std::vector<std::uint64_t> exchange_ends;
  std::vector<std::uint64_t> tile_ends;
};

[[nodiscard]] Timeline make_timeline(const Workload& workload, std::uint64_t seed,
                                     std::uint32_t tiles, std::uint64_t supersteps);

}  // namespace kadu_synth::superstep
