#include "profiles.hpp"
#include "rates.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace kadu_bench {
namespace {

using kadu_profile::Query;

// Two captures of one shape from different seeds, as two runs of one build.
constexpr std::uint64_t k_base_seed = 1;
constexpr std::uint64_t k_changed_seed = 2;

// What a user did before the diff: the same query on each capture, one
// after the other, each on both cores.
void run_two_queries(benchmark::State& state, const Query& query) {
  const auto samples_per_tile = static_cast<std::uint32_t>(state.range(0));
  const auto& base = columnar_profile(samples_per_tile, k_base_seed);
  const auto& changed = columnar_profile(samples_per_tile, k_changed_seed);
  for (auto _ : state) {
    auto base_report = kadu_profile::query(base, query, 2);
    auto changed_report = kadu_profile::query(changed, query, 2);
    benchmark::DoNotOptimize(base_report);
    benchmark::DoNotOptimize(changed_report);
  }
  report_ns_per_sample(state, base.sample_count() + changed.sample_count());
}

void BM_DiffTwoQueries(benchmark::State& state) {
  run_two_queries(state, Query{});
}

void BM_DiffTwoQueriesByTile(benchmark::State& state) {
  Query by_tile;
  by_tile.group_by = kadu_profile::GroupBy::Tile;
  run_two_queries(state, by_tile);
}

// The diff: both captures scanned at once, matched, tested.
void run_diff(benchmark::State& state, const Query& query) {
  const auto samples_per_tile = static_cast<std::uint32_t>(state.range(0));
  const auto& base = columnar_profile(samples_per_tile, k_base_seed);
  const auto& changed = columnar_profile(samples_per_tile, k_changed_seed);
  for (auto _ : state) {
    auto diff = kadu_profile::diff_captures(base, changed, query, {.threads = 2});
    benchmark::DoNotOptimize(diff);
  }
  report_ns_per_sample(state, base.sample_count() + changed.sample_count());
}

void BM_DiffCaptures(benchmark::State& state) {
  run_diff(state, Query{});
}

// Per-tile deltas: 1472 groups a side, each tested.
void BM_DiffCapturesByTile(benchmark::State& state) {
  Query by_tile;
  by_tile.group_by = kadu_profile::GroupBy::Tile;
  run_diff(state, by_tile);
}

// The test of one tile's durations in two captures: 6800 samples a side of
// lengths 1 to 2000 cycles, as a per-tile diff runs it 1472 times.
void BM_RankTest(benchmark::State& state) {
  std::vector<kadu_profile::DurationCount> base;
  std::vector<kadu_profile::DurationCount> changed;
  for (std::uint32_t cycles = 1; cycles <= 2000; ++cycles) {
    base.push_back({cycles, 3 + cycles % 5});
    changed.push_back({cycles + cycles / 50, 3 + cycles % 4});
  }
  for (auto _ : state) {
    auto test = kadu_profile::rank_test(base, changed);
    benchmark::DoNotOptimize(test);
  }
}
BENCHMARK(BM_RankTest)->Unit(benchmark::kMicrosecond);

// 700 and 6800 samples per tile: 1 M and 10 M samples a side.
BENCHMARK(BM_DiffTwoQueries)->Arg(700)->Arg(6800)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffTwoQueriesByTile)
    ->Arg(700)
    ->Arg(6800)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DiffCaptures)->Arg(700)->Arg(6800)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffCapturesByTile)->Arg(700)->Arg(6800)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kadu_bench
