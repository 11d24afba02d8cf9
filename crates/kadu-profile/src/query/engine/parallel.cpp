/*
 * Spreads one query over several threads and brings the results back together. split_tiles turns
 * tile offsets into run bounds, take_own and take_other hand those runs to threads from opposite
 * ends of a block, and merged_in_pairs reduces the ordered partials to one. A block's front and
 * back are shared between threads and are read or moved only under its mutex.
 */
#include "query/engine/parallel.hpp"

#include "kadu_profile/partial.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace kadu_profile::internal {

unsigned thread_count(unsigned threads) noexcept {
  return threads != 0 ? threads : std::max(1U, std::thread::hardware_concurrency());
}

std::vector<std::size_t> split_tiles(std::span<const std::uint64_t> tile_offsets,
                                     std::size_t parts) {
  const std::vector<TileRun> runs = tile_runs(tile_offsets, std::nullopt, parts);
  std::vector<std::size_t> bounds;
  bounds.reserve(runs.size() + 1);
  for (const TileRun& run : runs) {
    bounds.push_back(run.first);
  }
  bounds.push_back(runs.back().end);
  return bounds;
}

std::optional<std::size_t> take_own(RunBlock& block) {
  const std::scoped_lock lock(block.mutex);
  if (block.front == block.back) {
    return std::nullopt;
  }
  // The remaining runs are [front, back), so back is lowered before it is used: with front 4 and
  // back 8 a forward owner gets 4 and a backward one gets 7.
  return block.backward ? --block.back : block.front++;
}

std::optional<std::size_t> take_other(std::span<RunBlock> blocks) {
  for (;;) {
    RunBlock* fullest = nullptr;
    std::size_t most_left = 0;
    for (RunBlock& block : blocks) {
      // One block is locked at a time, so these counts can be out of date once the loop ends; the
      // chosen block is therefore checked again under its lock.
      const std::scoped_lock lock(block.mutex);
      if (block.back - block.front > most_left) {
        most_left = block.back - block.front;
        fullest = &block;
      }
    }
    if (fullest == nullptr) {
      return std::nullopt;
    }
    const std::scoped_lock lock(fullest->mutex);
    if (fullest->front < fullest->back) {
      return fullest->backward ? fullest->front++ : --fullest->back;
    }
    // Its owner took the last run meanwhile: look again.
  }
}

QueryPartial merged_in_pairs(std::vector<QueryPartial> partials, unsigned threads) {
  while (partials.size() > 1) {
    // Rounding up leaves a place for an odd partial: five become three, from pairs (0, 1) and (2,
    // 3) and partial 4 moved over unmerged. Results stay in tile order, which merge_partials
    // requires.
    std::vector<QueryPartial> merged((partials.size() + 1) / 2);
    std::atomic<std::size_t> next_pair{0};
    on_threads(static_cast<unsigned>(std::min<std::size_t>(threads, partials.size() / 2)), [&] {
      for (std::size_t pair = next_pair++; pair < merged.size(); pair = next_pair++) {
        const std::size_t first = 2 * pair;
        merged[pair] = first + 1 < partials.size()
                           ? merge_partials(std::move(partials[first]),
                                            std::move(partials[first + 1]))
                                 .value()  // runs of one query over one capture always merge
                           : std::move(partials[first]);
      }
    });
    partials = std::move(merged);
  }
  return std::move(partials.front());
}

}  // namespace kadu_profile::internal
