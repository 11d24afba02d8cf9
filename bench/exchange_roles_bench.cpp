#include <kadu_profile/kadu_profile.hpp>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using kadu_profile::ExchangeActivityKind;
using kadu_profile::ProfileExchangeActivity;

void BM_ExchangeRoleCycles(benchmark::State& state) {
  std::mt19937_64 generator(42);
  std::uniform_int_distribution<std::uint32_t> reading;
  std::uniform_int_distribution<unsigned> kind(0, 2);
  std::vector<ProfileExchangeActivity> activities(static_cast<std::size_t>(state.range(0)));
  for (auto& activity : activities) {
    const std::uint32_t first = reading(generator);
    const std::uint32_t second = reading(generator);
    activity = {static_cast<ExchangeActivityKind>(kind(generator)), std::min(first, second),
                std::max(first, second)};
  }
  const std::uint64_t window = std::uint64_t{1} << 40;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kadu_profile::exchange_role_cycles(activities, window));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ExchangeRoleCycles)->RangeMultiplier(10)->Range(100, 1000000);

}  // namespace
