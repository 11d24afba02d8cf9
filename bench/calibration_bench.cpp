/*
 * Times calibrate_profiles on four captures in three ways: as reports, as columns, and as reports
 * converted to columns inside the timed loop. Each benchmark copies its captures out of the
 * per-process caches of profiles.hpp before its loop, so neither synthesis nor that copying is
 * timed. All three report against the samples of the four captures together: 4 x 1472 tiles x 700
 * samples, or 4 121 600.
 */
#include "profiles.hpp"
#include "rates.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace kadu_bench {
namespace {

constexpr std::uint64_t k_captures = 4;

// Four captures of one build, 1 M samples each.
std::vector<kadu_package::ProfileReport> build_reports() {
  std::vector<kadu_package::ProfileReport> reports;
  for (std::uint64_t seed = 1; seed <= k_captures; ++seed) {
    // profile() returns a reference into its cache, so this copies the report: the vector owns
    // four reports beside the cached ones.
    reports.push_back(profile(700, seed));
  }
  return reports;
}

std::uint64_t total_samples(const std::vector<kadu_package::ProfileReport>& reports) {
  std::uint64_t samples = 0;
  for (const kadu_package::ProfileReport& report : reports) {
    samples += sample_count(report);
  }
  return samples;
}

void BM_CalibrateProfiles(benchmark::State& state) {
  const std::vector<kadu_package::ProfileReport> reports = build_reports();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kadu_profile::calibrate_profiles(reports, "target", "build"));
  }
  report_ns_per_sample(state, total_samples(reports));
}

// The same four captures in column form.
void BM_ColumnarCalibrate(benchmark::State& state) {
  std::vector<kadu_package::ColumnarProfile> profiles;
  std::uint64_t samples = 0;
  for (std::uint64_t seed = 1; seed <= k_captures; ++seed) {
    profiles.push_back(columnar_profile(700, seed));
    samples += profiles.back().sample_count();
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(kadu_profile::calibrate_profiles(profiles, "target", "build"));
  }
  report_ns_per_sample(state, samples);
}

// The four reports of BM_CalibrateProfiles converted to columns and
// calibrated there, the conversion included.
void BM_CalibrateConverted(benchmark::State& state) {
  const std::vector<kadu_package::ProfileReport> reports = build_reports();
  for (auto _ : state) {
    // Declared inside the loop so that every iteration starts without columns; building and
    // freeing all four column forms is part of the time.
    std::vector<kadu_package::ColumnarProfile> profiles;
    for (const kadu_package::ProfileReport& report : reports) {
      profiles.push_back(kadu_package::to_columnar(report));
    }
    benchmark::DoNotOptimize(kadu_profile::calibrate_profiles(profiles, "target", "build"));
  }
  report_ns_per_sample(state, total_samples(reports));
}

BENCHMARK(BM_CalibrateProfiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnarCalibrate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalibrateConverted)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kadu_bench
