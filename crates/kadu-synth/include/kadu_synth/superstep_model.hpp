#pragma once

#include <kadu_package/kadu_package.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kadu_synth {

// One kernel made slower: each of its compute steps lasts `percent` % longer
// (a negative percent makes it faster).
struct KernelSlowdown {
  std::string kernel{};
  double percent = 0;
  bool operator==(const KernelSlowdown&) const = default;
};

// One tile made slower: each of its compute steps lasts `percent` % longer.
struct TileSlowdown {
  std::uint32_t tile = 0;
  double percent = 0;
  bool operator==(const TileSlowdown&) const = default;
};

// The workload a structured synthetic capture runs, and the run.
//
// `workload` picks the program and the machine: which kernels each
// superstep runs, their costs and spreads, each tile's load factor, the hot
// tiles and the exchange sizes. `seed` picks the run: every step's noise,
// the entry skew, the exchange activities. Two seeds of one workload are two
// runs of the same program, differing by noise alone.
//
// The change knobs rehearse a regression: with the same workload and seed,
// a knob changes only what it names. A slower kernel or tile lengthens only
// its own compute steps (the synchronisation after them waits the longer,
// and every later step starts later); an added kernel adds its steps to
// about a quarter of the supersteps and leaves every other step's length
// alone.
struct SuperstepModelOptions {
  std::uint32_t tiles = 16;
  std::uint32_t samples_per_tile = 100;  // about: whole supersteps, before added kernels
  std::uint64_t seed = 1;
  std::uint64_t workload = 1;
  std::uint64_t clock_hz = 1850000000;
  std::vector<KernelSlowdown> slower_kernels{};
  std::vector<TileSlowdown> slower_tiles{};
  std::vector<std::string> added_kernels{};
  bool operator==(const SuperstepModelOptions&) const = default;
};

// The largest |percent| of a slowdown, so that no step's length nears 2^32.
inline constexpr double k_max_slowdown_percent = 1000;

// Why `options` describe no capture: a slower kernel the workload does not
// run (the message lists those it runs), a slower tile outside the capture,
// a percent not above -100 or beyond k_max_slowdown_percent, an added kernel
// with an empty name, a control character or the name of one the workload
// runs, or a kernel, tile or added name given twice. Nothing when they do.
[[nodiscard]] std::optional<std::string> superstep_model_problem(
    const SuperstepModelOptions& options);

// The names of the kernels the workload runs, in the order of first use.
[[nodiscard]] std::vector<std::string> superstep_model_kernels(std::uint64_t workload);

// The hot tiles of `workload` on a capture of `tiles` tiles, ascending: one
// for each 100 tiles begun.
[[nodiscard]] std::vector<std::uint32_t> superstep_hot_tiles(std::uint64_t workload,
                                                             std::uint32_t tiles);

// How many supersteps the capture runs, and the samples on each of its tiles
// (every tile holds the same number); added kernels add samples, never
// supersteps. Cost: one pass over the supersteps, no samples built.
struct SuperstepCounts {
  std::uint64_t supersteps = 0;
  std::uint64_t samples_per_tile = 0;
};
[[nodiscard]] SuperstepCounts superstep_counts(const SuperstepModelOptions& options);

// A capture of a bulk-synchronous program, the same for the same options.
// Each superstep, on every tile: one to four compute steps, each of a
// kernel's base cost times the tile's load factor (0.94 to 1.06; on the hot
// tiles, about 1 % of them, a third of the kernels 1.3 to 1.6 times heavier)
// times a log-normal spread; a synchronisation
// step that lasts until the slowest tile is done (so imbalance shows as
// sync time); an exchange step carrying 2 to 6 activities, sized per
// superstep and tile; and an idle step until the exchange of every tile is
// over, except after the last. Phases advance every superstep over three
// epochs; "block" and "invocations" metadata on every step; contiguous
// samples after an entry skew of 1000 to 9999 cycles; counters offset so
// that about 1 % of tiles wrap past 2^32 near their end. Built column by
// column with no allocation per sample. Fails with superstep_model_problem.
[[nodiscard]] std::expected<kadu_package::ColumnarProfile, std::string> superstep_columnar_profile(
    const SuperstepModelOptions& options);

// The same capture as records: to_report(superstep_columnar_profile(options)).
[[nodiscard]] std::expected<kadu_package::ProfileReport, std::string> superstep_profile(
    const SuperstepModelOptions& options);

}  // namespace kadu_synth
