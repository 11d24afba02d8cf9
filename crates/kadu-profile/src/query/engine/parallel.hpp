#pragma once

// Internal to kadu_profile: not part of the public API.

#include "query/engine/partial.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

namespace kadu_profile::internal {

// The threads a query asked for `threads` runs on: 0 means the hardware's
// concurrency, and there is always at least one.
[[nodiscard]] unsigned thread_count(unsigned threads) noexcept;

// Splits the tiles into at most `parts` runs of consecutive tiles with about
// equal sample counts. Tile `t` holds samples [tile_offsets[t],
// tile_offsets[t + 1]) (an empty list: no tiles). Returns the index of each
// run's first tile, and the end.
[[nodiscard]] std::vector<std::size_t> split_tiles(std::span<const std::uint64_t> tile_offsets,
                                                   std::size_t parts);

// Calls `work()` on `threads` threads at once, the calling thread one of
// them, and returns when every call has.
template <typename Work>
void on_threads(unsigned threads, Work&& work) {
  std::vector<std::jthread> workers;
  for (unsigned worker = 1; worker < threads; ++worker) {
    workers.emplace_back([&work] { work(); });
  }
  work();
}

// Calls `scan_run(first_tile, end_tile, partial)` for each run of `bounds`,
// each on a thread of its own (the first on the calling thread), then folds
// the partials in visiting order: every group keeps the dimensions of its
// first member, and candidates carry their global visiting position.
template <typename ScanRun>
[[nodiscard]] Partial scan_runs(std::span<const std::size_t> bounds, std::uint64_t sample_limit,
                                ScanRun&& scan_run) {
  std::vector<Partial> partials;
  partials.reserve(bounds.size() - 1);
  while (partials.size() + 1 < bounds.size()) {
    partials.emplace_back(sample_limit);
  }
  {
    std::vector<std::jthread> workers;
    for (std::size_t part = 1; part < partials.size(); ++part) {
      workers.emplace_back([&, part] { scan_run(bounds[part], bounds[part + 1], partials[part]); });
    }
    scan_run(bounds[0], bounds[1], partials[0]);
  }
  for (std::size_t part = 1; part < partials.size(); ++part) {
    partials[0].absorb(partials[part]);
  }
  return std::move(partials[0]);
}

}  // namespace kadu_profile::internal
