#pragma once

// The run's draws: each step's length and activities, from the run's seed
// and the step's coordinates (draws.hpp), on the workload's figures.

#include "draws.hpp"
#include "workload.hpp"

#include <kadu_package/records.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kadu_synth::superstep {

enum RunStream : std::uint64_t {
  EntrySkew = 101,
  ComputeNoise,
  SyncLatency,
  ExchangeNoise,
  ExchangeFence,
  ActivityCount,
  Activity,
};

// Cycles of a drawn length: at least 1. Every factor is bounded (costs
// below 4500, noise below e^0.7, load below 1.8, slowdowns below 11 each),
// so the length stays far below 2^32.
[[nodiscard]] inline std::uint32_t cycles(double length) noexcept {
  return static_cast<std::uint32_t>(std::max<long long>(1, std::llround(length)));
}

// The compute step of `slot` in superstep `superstep` on `tile`.
[[nodiscard]] inline std::uint32_t compute_cycles(const Workload& workload, std::uint64_t seed,
                                                  std::uint32_t tile, std::uint64_t superstep,
                                                  const Slot& slot) noexcept {
  const Kernel& kernel = workload.kernels[slot.kernel];
  const double noise =
      std::exp(kernel.spread * normal(hash(seed, {ComputeNoise, tile, superstep, slot.noise_key})));
  return cycles(kernel.cost * workload.load(tile, slot.kernel) * kernel.factor * noise);
}

// The exchange step of superstep `superstep` (running `step`) on `tile`.
[[nodiscard]] inline std::uint32_t exchange_cycles(const Workload& workload, std::uint64_t seed,
                                                   std::uint32_t tile, std::uint64_t superstep,
                                                   const Superstep& step) noexcept {
  const double noise = std::exp(0.05 * normal(hash(seed, {ExchangeNoise, tile, superstep})));
  return cycles(step.exchange_cycles * workload.tile_volumes[tile] * noise);
}

[[nodiscard]] inline std::uint32_t entry_skew(std::uint64_t seed, std::uint32_t tile) noexcept {
  return whole(hash(seed, {EntrySkew, tile}), 1000, 9999);
}

// From the slowest tile's arrival to the release of every tile.
[[nodiscard]] inline std::uint32_t sync_latency(std::uint64_t seed,
                                                std::uint64_t superstep) noexcept {
  return whole(hash(seed, {SyncLatency, superstep}), 40, 71);
}

// From the end of the longest exchange to the start of the next compute.
[[nodiscard]] inline std::uint32_t exchange_fence(std::uint64_t seed,
                                                  std::uint64_t superstep) noexcept {
  return whole(hash(seed, {ExchangeFence, superstep}), 12, 27);
}

struct Activities {
  std::uint32_t count = 0;
  std::array<kadu_package::ProfileExchangeActivity, k_max_activities> list{};
};

// The 2 to 6 activities of an exchange step of `length` cycles, each within it.
[[nodiscard]] inline Activities exchange_activities(std::uint64_t seed, std::uint32_t tile,
                                                    std::uint64_t superstep,
                                                    std::uint32_t length) noexcept {
  Activities activities;
  activities.count = whole(hash(seed, {ActivityCount, tile, superstep}), 2, k_max_activities);
  for (std::uint32_t index = 0; index < activities.count; ++index) {
    const std::uint64_t word = hash(seed, {Activity, tile, superstep, index});
    const std::uint32_t start = whole(word, 0, length - 1);
    activities.list[index] = {
        static_cast<kadu_package::ExchangeActivityKind>(whole(mix(word), 0, 2)), start,
        whole(mix(mix(word)), start + 1, length)};
  }
  return activities;
}

}  // namespace kadu_synth::superstep
