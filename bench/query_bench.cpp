/*
 * Times kadu_profile::query on synthetic profiles, as reports and as columns, beside plain passes
 * that show the least a scan of the same samples costs. Small builders make the queries, and
 * run_query and run_columnar_query time them on one thread or two. The profiles come from caches
 * that last as long as the process, so a profile is synthesised outside the timed loops and shared
 * by the benchmarks that ask for the same size and seed. Every benchmark ends in report_rate,
 * which makes their figures comparable per sample.
 */
#include "profiles.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace kadu_bench {
namespace {

using kadu_profile::GroupBy;
using kadu_profile::Query;

// Both counters start from the samples of all iterations. kIsRate divides by the elapsed time, and
// kInvert turns that into seconds per sample, which the console prints with an "n" suffix: 1 M
// samples in 10 ms show as 100M samples/s and 10n.
void report_rate(benchmark::State& state, std::uint64_t samples) {
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(samples) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(samples) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The floor: one plain pass reading what any query must read per sample.
void BM_Floor(benchmark::State& state) {
  const auto& report = profile(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        // The sum has no meaning of its own; it makes the loop read these fields. Of the kernel
        // name only the length is read.
        sum += sample.start_cycle + sample.end_cycle +
               static_cast<std::uint64_t>(sample.step.kind) + sample.step.kernel.size();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  report_rate(state, sample_count(report));
}

// One thread takes the overload without a thread count, so that the plain call is what gets timed.
// The rate counts every sample of the profile, not just those the query matches.
void run_query(benchmark::State& state, const Query& query, unsigned threads) {
  const auto& report = profile(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto result = threads == 1 ? kadu_profile::query(report, query)
                               : kadu_profile::query(report, query, threads);
    benchmark::DoNotOptimize(result);
  }
  report_rate(state, sample_count(report));
}

Query grouped_by(GroupBy group_by) {
  Query query;
  query.group_by = group_by;
  // Set for every grouping, so that this one builder also serves BM_QueryByMetadata.
  query.metadata_key = "block";
  return query;
}

// Combines three filters: one kernel, every eighth tile (0, 8, ... 1464, so 184 of the 1472) and
// one offset.
Query selective() {
  Query query;
  query.kernel = "gemm_f16";
  for (std::uint32_t tile = 0; tile < k_tiles; tile += 8) {
    query.tiles.insert(tile);
  }
  query.at_offset = 1000000;
  return query;
}

Query listing() {
  Query query;
  query.sample_limit = 100;
  return query;
}

void BM_QueryDefault(benchmark::State& state) {
  run_query(state, Query{}, 1);
}
void BM_QueryParallel(benchmark::State& state) {
  run_query(state, Query{}, 2);
}
void BM_QueryByKind(benchmark::State& state) {
  run_query(state, grouped_by(GroupBy::Kind), 1);
}
void BM_QueryByOperation(benchmark::State& state) {
  run_query(state, grouped_by(GroupBy::Operation), 1);
}
void BM_QueryByPhase(benchmark::State& state) {
  run_query(state, grouped_by(GroupBy::Phase), 1);
}
void BM_QueryByTile(benchmark::State& state) {
  run_query(state, grouped_by(GroupBy::Tile), 1);
}
void BM_QueryByMetadata(benchmark::State& state) {
  run_query(state, grouped_by(GroupBy::Metadata), 1);
}
void BM_QuerySelective(benchmark::State& state) {
  run_query(state, selective(), 1);
}
void BM_QuerySampleLimit(benchmark::State& state) {
  run_query(state, listing(), 1);
}

// The default query on the report's column form, the conversion included:
// what the report query costs if it runs on the column engine.
void BM_QueryConverted(benchmark::State& state) {
  const auto& report = profile(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto result = kadu_profile::query(kadu_package::to_columnar(report), Query{});
    benchmark::DoNotOptimize(result);
  }
  report_rate(state, sample_count(report));
}

// group_summary of one accumulator holding the duration of every sample of
// the profile (no intervals): the order statistics of the Accumulator path.
// Filling the accumulator is not timed.
void BM_GroupSummary(benchmark::State& state) {
  const auto& report = profile(static_cast<std::uint32_t>(state.range(0)));
  kadu_profile::Accumulator all;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      all.durations.push_back(sample.end_cycle - sample.start_cycle);
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    // group_summary is handed the accumulator by move, so each iteration needs a fresh copy of
    // `all`; the copy is made while the clock is stopped.
    kadu_profile::Accumulator accumulator = all;
    state.ResumeTiming();
    benchmark::DoNotOptimize(kadu_profile::group_summary("all", std::move(accumulator), 1));
  }
  report_rate(state, all.durations.size());
}

// The columnar benchmarks run on the synthetic profile of seed 3.
constexpr std::uint64_t k_columnar_seed = 3;

// The floor of the column form: one plain pass over the columns the default
// query reads (both readings, kernel, phase and epoch), summing them.
void BM_ColumnarFloor(benchmark::State& state) {
  // The seed is passed because columnar_profile defaults to 1. The report benchmarks use that
  // default, so the two families run on different profiles of the same shape.
  const auto& profile =
      columnar_profile(static_cast<std::uint32_t>(state.range(0)), k_columnar_seed);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const kadu_profile::SampleChunk& chunk : profile.chunks) {
      for (std::size_t position = 0; position < chunk.size(); ++position) {
        // Widening the first operand makes the whole chain of additions 64-bit, as they are
        // evaluated from left to right.
        sum += std::uint64_t{chunk.start_cycle[position]} + chunk.end_cycle[position] +
               chunk.kernel[position] + chunk.phase[position] + chunk.epoch[position];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  report_rate(state, profile.sample_count());
}

void run_columnar_query(benchmark::State& state, const Query& query, unsigned threads) {
  const auto& profile =
      columnar_profile(static_cast<std::uint32_t>(state.range(0)), k_columnar_seed);
  for (auto _ : state) {
    auto result = threads == 1 ? kadu_profile::query(profile, query)
                               : kadu_profile::query(profile, query, threads);
    benchmark::DoNotOptimize(result);
  }
  report_rate(state, profile.sample_count());
}

void BM_ColumnarQueryDefault(benchmark::State& state) {
  run_columnar_query(state, Query{}, 1);
}
void BM_ColumnarQueryParallel(benchmark::State& state) {
  run_columnar_query(state, Query{}, 2);
}

// 700 and 7000 samples per tile: 1 M and 10 M samples.
#define KADU_SCALES(name) BENCHMARK(name)->Arg(700)->Arg(7000)->Unit(benchmark::kMillisecond)

KADU_SCALES(BM_Floor);
KADU_SCALES(BM_QueryDefault);
// Wall time is needed with two threads: by default the library counts the CPU time of the main
// thread, which leaves out work done on another. The macro ends in a benchmark pointer, so further
// settings can be chained to it.
KADU_SCALES(BM_QueryParallel)->UseRealTime();
KADU_SCALES(BM_QueryByKind);
KADU_SCALES(BM_QueryByOperation);
KADU_SCALES(BM_QueryByPhase);
KADU_SCALES(BM_QueryByTile);
KADU_SCALES(BM_QueryByMetadata);
KADU_SCALES(BM_QuerySelective);
KADU_SCALES(BM_QuerySampleLimit);
KADU_SCALES(BM_QueryConverted);
KADU_SCALES(BM_GroupSummary);

// 700 and 6800 samples per tile: 1 M and 10 M samples.
#define KADU_COLUMNAR_SCALES(name) \
  BENCHMARK(name)->Arg(700)->Arg(6800)->Unit(benchmark::kMillisecond)

KADU_COLUMNAR_SCALES(BM_ColumnarFloor);
KADU_COLUMNAR_SCALES(BM_ColumnarQueryDefault);
KADU_COLUMNAR_SCALES(BM_ColumnarQueryParallel)->UseRealTime();

}  // namespace
}  // namespace kadu_bench
