/*
 * Times exchange role accounting at two levels: exchange_role_cycles alone on random activities,
 * then exchange_role_totals on a whole synthetic profile, as a report and as columns. All input is
 * made before the timed loops. The first benchmark counts activities as its items, while the other
 * two report per sample of the profile.
 */
#include "profiles.hpp"
#include "rates.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using kadu_profile::ExchangeActivityKind;
using kadu_profile::ProfileExchangeActivity;

void BM_ExchangeRoleCycles(benchmark::State& state) {
  // A fixed seed gives the same activities on each run, so that timings stay comparable.
  std::mt19937_64 generator(42);
  std::uniform_int_distribution<std::uint32_t> reading;
  std::uniform_int_distribution<unsigned> kind(0, 2);
  std::vector<ProfileExchangeActivity> activities(static_cast<std::size_t>(state.range(0)));
  for (auto& activity : activities) {
    const std::uint32_t first = reading(generator);
    const std::uint32_t second = reading(generator);
    // Both readings come from the full 32-bit range; sorting them puts the smaller first, while
    // the activities themselves stay in random order.
    activity = {static_cast<ExchangeActivityKind>(kind(generator)), std::min(first, second),
                std::max(first, second)};
  }
  // 2^40 cycles is longer than the span between any two 32-bit readings.
  const std::uint64_t window = std::uint64_t{1} << 40;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kadu_profile::exchange_role_cycles(activities, window));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Runs 100, 1000, 10 000, 100 000 and 1 000 000 activities.
BENCHMARK(BM_ExchangeRoleCycles)->RangeMultiplier(10)->Range(100, 1000000);

// The tool's roles table: every exchange window of the profile of N samples
// per tile, summed per physical tile.
void BM_ExchangeRoleTotals(benchmark::State& state) {
  const kadu_package::ProfileReport& report =
      kadu_bench::profile(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kadu_profile::exchange_role_totals(report));
  }
  kadu_bench::report_ns_per_sample(state, kadu_bench::sample_count(report));
}

// The same on the profile's column form.
void BM_ColumnarExchangeRoleTotals(benchmark::State& state) {
  const kadu_package::ColumnarProfile& profile =
      kadu_bench::columnar_profile(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kadu_profile::exchange_role_totals(profile));
  }
  kadu_bench::report_ns_per_sample(state, profile.sample_count());
}

BENCHMARK(BM_ExchangeRoleTotals)->Arg(700)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnarExchangeRoleTotals)->Arg(700)->Unit(benchmark::kMillisecond);

}  // namespace
