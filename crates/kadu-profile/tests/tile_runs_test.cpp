/*
 * Checks how tile_runs splits a capture's tiles into consecutive runs, either by a fixed number of
 * tiles or by an even share of the samples.
 */
#include <kadu_profile/partial.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kadu_profile {
namespace {

TEST(TileRuns, CoverEveryTileOnceInOrder) {
  // Any addition to this value wraps, so its cases catch run ends or shares computed without care
  // for overflow.
  constexpr std::uint64_t k_most = ~std::uint64_t{0};
  struct Case {
    std::string_view name;
    // One more entry than there are tiles: {0, 10, 20} is two tiles of ten samples each.
    std::vector<std::uint64_t> offsets;
    // When set, this decides the runs: 3 over four tiles wants two runs although run_count is 1.
    std::optional<std::uint64_t> tiles_per_run;
    std::uint64_t run_count;
    std::vector<TileRun> want;
  };
  // By samples, a cut is wanted at the last tile start not past the even share. Half of 103
  // samples is 51, so the heavy-tile case cuts at offset 50, tile 1. Quarters of {0, 100, 101,
  // 102, 103} all fall inside tile 0, so no cut is left and one run covers everything.
  const Case cases[] = {
      {"no tiles: one run over none", {0}, std::nullopt, 4, {{0, 0}}},
      {"no offsets at all", {}, 3, 4, {{0, 0}}},
      {"no samples", {0, 0, 0}, std::nullopt, 4, {{0, 2}}},
      {"tiles per run", {0, 10, 20, 30, 40}, 3, 1, {{0, 3}, {3, 4}}},
      {"more tiles per run than tiles", {0, 10, 20, 30, 40}, 9, 1, {{0, 4}}},
      {"zero tiles per run is one", {0, 1, 2}, 0, 1, {{0, 1}, {1, 2}}},
      {"tiles per run near 2^64", {0, 1, 2, 3}, k_most, 1, {{0, 3}}},
      {"equal halves", {0, 10, 20, 30, 40}, std::nullopt, 2, {{0, 2}, {2, 4}}},
      {"empty tiles before every sample join the first run",
       {0, 0, 0, 10, 20},
       std::nullopt,
       2,
       {{0, 3}, {3, 4}}},
      {"cut by samples, not by tiles", {0, 100, 101, 102, 103}, std::nullopt, 4, {{0, 4}}},
      {"one heavy tile", {0, 50, 100, 101, 102, 103}, std::nullopt, 2, {{0, 1}, {1, 5}}},
      {"never more runs than tiles", {0, 1, 2, 3}, std::nullopt, 100, {{0, 1}, {1, 2}, {2, 3}}},
      {"zero runs is one", {0, 5, 9}, std::nullopt, 0, {{0, 2}}},
      {"run count near 2^64", {0, 1, 1, 3}, std::nullopt, k_most, {{0, 2}, {2, 3}}},
      {"offsets not from 0", {7, 17, 27}, std::nullopt, 2, {{0, 1}, {1, 2}}},
      {"sample counts past 2^32",
       {0, 1ULL << 40, 1ULL << 41, 3ULL << 40},
       std::nullopt,
       3,
       {{0, 1}, {1, 2}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tile_runs(c.offsets, c.tiles_per_run, c.run_count), c.want);
  }
}

}  // namespace
}  // namespace kadu_profile
