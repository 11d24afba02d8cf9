#include "profiles.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace kadu_bench {
namespace {

// Four captures of one build, 1 M samples each.
void BM_CalibrateProfiles(benchmark::State& state) {
  std::vector<kadu_package::ProfileReport> reports;
  std::uint64_t samples = 0;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    reports.push_back(profile(700, seed));
    samples += sample_count(reports.back());
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(kadu_profile::calibrate_profiles(reports, "target", "build"));
  }
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(samples) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CalibrateProfiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kadu_bench
