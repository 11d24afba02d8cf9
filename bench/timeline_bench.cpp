// Timeline summaries of the 10 M-sample synthetic capture (1472 tiles x 6800
// samples, as `kadu generate --tiles 1472 --samples-per-tile 6800` writes
// it): the whole capture in 2000 buckets, and zoomed windows, on the
// hardware's threads. The index is built once, outside the timing, as a
// server keeps it; BM_TimelineIndex times that build.

#include "rates.hpp"

#include <kadu_profile/partial.hpp>
#include <kadu_profile/timeline.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>

namespace {

using kadu_profile::Query;
using kadu_profile::TimelineRequest;

const kadu_package::ColumnarProfile& capture(std::uint32_t samples_per_tile) {
  static std::map<std::uint32_t, kadu_package::ColumnarProfile> cache;
  auto [entry, inserted] = cache.try_emplace(samples_per_tile);
  if (inserted) {
    entry->second = kadu_synth::synthetic_columnar_profile(
        {.tiles = 1472, .samples_per_tile = samples_per_tile, .seed = 1});
  }
  return entry->second;
}

const kadu_profile::TimelineIndex& index_of(const kadu_package::ColumnarProfile& profile) {
  static std::map<const kadu_package::ColumnarProfile*, kadu_profile::TimelineIndex> cache;
  auto [entry, inserted] = cache.try_emplace(&profile);
  if (inserted) {
    entry->second = kadu_profile::build_timeline_index(
        profile, kadu_profile::query_time_frame(profile, Query{}), 0);
  }
  return entry->second;
}

// The summary of `1 / zoom` of the span from its middle, in 2000 buckets;
// zoom 1 is the whole capture with the window end left to the index.
// `reused`: into one summary kept across iterations, as a server keeps one.
void run_timeline(benchmark::State& state, std::uint64_t zoom, bool indexed, bool reused = true,
                  const kadu_profile::Query& query = Query{}) {
  const auto& profile = capture(static_cast<std::uint32_t>(state.range(0)));
  const auto& index = index_of(profile);
  const std::uint64_t span =
      kadu_profile::timeline_span(index, kadu_profile::query_time_frame(profile, query));
  TimelineRequest request;
  request.max_buckets = 2000;
  if (zoom > 1) {
    request.window_start = span / 2;
    request.window_end = span / 2 + span / zoom;
  }
  kadu_profile::TimelineSummary summary;
  for (auto _ : state) {
    if (reused) {
      benchmark::DoNotOptimize(kadu_profile::timeline_summary_into(
          profile, query, request, 0, indexed ? &index : nullptr, summary));
    } else {
      auto fresh = indexed ? kadu_profile::timeline_summary(profile, query, request, 0, index)
                           : kadu_profile::timeline_summary(profile, query, request, 0);
      benchmark::DoNotOptimize(fresh);
    }
  }
  kadu_bench::report_ns_per_sample(state, profile.sample_count());
}

void BM_TimelineWhole(benchmark::State& state) {
  run_timeline(state, 1, true);
}
// Without the index: the span costs one more pass.
void BM_TimelineWholeDirect(benchmark::State& state) {
  run_timeline(state, 1, false);
}
// Into fresh memory each time.
void BM_TimelineWholeFresh(benchmark::State& state) {
  run_timeline(state, 1, true, false);
}
// One kernel's cycles beside the kinds'.
void BM_TimelineWholeGroup(benchmark::State& state) {
  const auto& profile = capture(static_cast<std::uint32_t>(state.range(0)));
  const auto& index = index_of(profile);
  TimelineRequest request;
  request.max_buckets = 2000;
  request.group = kadu_profile::TimelineGroup{
      kadu_profile::GroupBy::Kernel, std::string(profile.texts[profile.chunks[0].kernel[0]])};
  kadu_profile::TimelineSummary summary;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kadu_profile::timeline_summary_into(profile, Query{}, request, 0, &index, summary));
  }
  kadu_bench::report_ns_per_sample(state, profile.sample_count());
}
void BM_TimelineZoom(benchmark::State& state) {
  run_timeline(state, static_cast<std::uint64_t>(state.range(1)), true);
}
void BM_TimelineZoomDirect(benchmark::State& state) {
  run_timeline(state, static_cast<std::uint64_t>(state.range(1)), false);
}
void BM_TimelineIndex(benchmark::State& state) {
  const auto& profile = capture(static_cast<std::uint32_t>(state.range(0)));
  const auto frame = kadu_profile::query_time_frame(profile, Query{});
  for (auto _ : state) {
    benchmark::DoNotOptimize(kadu_profile::build_timeline_index(profile, frame, 0));
  }
  kadu_bench::report_ns_per_sample(state, profile.sample_count());
}

}  // namespace

BENCHMARK(BM_TimelineWhole)->Arg(6800)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimelineWholeDirect)->Arg(6800)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimelineWholeFresh)->Arg(6800)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimelineWholeGroup)->Arg(6800)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimelineZoom)
    ->Args({6800, 10})
    ->Args({6800, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TimelineZoomDirect)->Args({6800, 1000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimelineIndex)->Arg(6800)->Unit(benchmark::kMillisecond)->UseRealTime();
