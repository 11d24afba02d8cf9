#pragma once

#include <kadu_package/columnar_profile.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <cstdint>
#include <map>

namespace kadu_bench {

constexpr std::uint32_t k_tiles = 1472;

// The synthetic profile of k_tiles tiles with `samples_per_tile` samples each,
// built once per process and shared by every benchmark that asks for it.
inline const kadu_package::ProfileReport& profile(std::uint32_t samples_per_tile,
                                                  std::uint64_t seed = 1) {
  static std::map<std::pair<std::uint32_t, std::uint64_t>, kadu_package::ProfileReport> cache;
  auto [entry, inserted] = cache.try_emplace({samples_per_tile, seed});
  if (inserted) {
    entry->second = kadu_synth::synthetic_profile(
        {.tiles = k_tiles, .samples_per_tile = samples_per_tile, .seed = seed});
  }
  return entry->second;
}

// The column form of the synthetic profile of k_tiles tiles with
// `samples_per_tile` samples each, built once per process; the report it is
// converted from is not kept.
inline const kadu_package::ColumnarProfile& columnar_profile(std::uint32_t samples_per_tile,
                                                             std::uint64_t seed = 1) {
  static std::map<std::pair<std::uint32_t, std::uint64_t>, kadu_package::ColumnarProfile> cache;
  auto [entry, inserted] = cache.try_emplace({samples_per_tile, seed});
  if (inserted) {
    entry->second = kadu_package::to_columnar(kadu_synth::synthetic_profile(
        {.tiles = k_tiles, .samples_per_tile = samples_per_tile, .seed = seed}));
  }
  return entry->second;
}

inline std::uint64_t sample_count(const kadu_package::ProfileReport& report) {
  std::uint64_t count = 0;
  for (const auto& tile : report.tiles) {
    count += tile.samples.size();
  }
  return count;
}

}  // namespace kadu_bench
