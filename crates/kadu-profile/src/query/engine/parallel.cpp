#include "query/engine/parallel.hpp"

#include <algorithm>

namespace kadu_profile::internal {

unsigned thread_count(unsigned threads) noexcept {
  return threads != 0 ? threads : std::max(1U, std::thread::hardware_concurrency());
}

std::vector<std::size_t> split_tiles(std::span<const std::uint64_t> tile_offsets,
                                     std::size_t parts) {
  const std::size_t tiles = tile_offsets.empty() ? 0 : tile_offsets.size() - 1;
  const std::uint64_t total = tiles == 0 ? 0 : tile_offsets[tiles] - tile_offsets[0];
  std::vector<std::size_t> bounds{0};
  for (std::size_t index = 0; index < tiles && bounds.size() < parts; ++index) {
    const std::uint64_t seen = tile_offsets[index + 1] - tile_offsets[0];
    if (seen * parts >= total * bounds.size()) {
      bounds.push_back(index + 1);
    }
  }
  bounds.push_back(tiles);
  return bounds;
}

}  // namespace kadu_profile::internal
