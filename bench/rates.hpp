#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace kadu_bench {

// Reports the time of one iteration per sample of its input, as "ns/sample".
inline void report_ns_per_sample(benchmark::State& state, std::uint64_t samples) {
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(samples) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace kadu_bench
