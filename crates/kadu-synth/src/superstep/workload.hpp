#pragma once

// The program and the machine of the superstep model: what every superstep
// runs, what each kernel costs and how each tile is loaded, all drawn from
// the workload number and fixed by it; the change knobs applied on top.

#include "kadu_synth/superstep_model.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kadu_synth::superstep {

inline constexpr std::uint32_t k_blocks = 16;          // "block" values 0 to 15
inline constexpr std::uint32_t k_max_invocations = 4;  // "invocations" values 1 to 4
inline constexpr std::uint32_t k_max_activities = 6;
inline constexpr std::size_t k_max_added_kernels = 100;

struct Kernel {
  std::string name;
  double cost = 0;    // median cycles on a tile of load factor 1
  double spread = 0;  // sigma of the log-normal noise around it
  double factor = 1;  // its slowdown
};

// One compute step of a superstep.
struct Slot {
  std::uint32_t kernel = 0;     // index in Workload::kernels
  std::uint64_t noise_key = 0;  // the slot coordinate of its noise draws
  std::uint32_t block = 0;
  std::uint32_t invocations = 1;
};

// One superstep of the program's loop body.
struct Superstep {
  std::vector<Slot> slots;  // the program's kernels, then the added ones
  std::uint32_t program_slots = 0;
  double exchange_cycles = 0;  // on a tile of exchange volume 1
  std::uint32_t block = 0;     // of its sync, exchange and idle steps
};

struct Workload {
  std::vector<Kernel> kernels;  // k_kernel_names in order, then the added kernels
  std::vector<Superstep> body;  // superstep s runs body[s % body.size()]
  // Compute cycles x, by tile and kernel (tile * kernels.size() + kernel):
  // the tile's load, the heavier kernels of a hot tile, the tile's slowdown.
  std::vector<double> loads;
  std::vector<double> tile_volumes;  // exchange cycles x
  std::vector<bool> hot_tiles;

  [[nodiscard]] double load(std::uint32_t tile, std::uint32_t kernel) const noexcept {
    return loads[std::size_t{tile} * kernels.size() + kernel];
  }
};

// The workload `options` describe, knobs applied; they must pass
// superstep_model_problem.
[[nodiscard]] Workload make_workload(const SuperstepModelOptions& options);

// Which of `tiles` tiles are hot in workload `workload`: one for each 100
// tiles begun.
[[nodiscard]] std::vector<bool> hot_tiles(std::uint64_t workload, std::uint32_t tiles);

// The loop body of workload `workload` with no added kernel.
[[nodiscard]] std::vector<Superstep> program_body(std::uint64_t workload);

// How many supersteps make about `samples_per_tile` samples of `body`'s
// program kernels (each superstep adds its kernels, a sync, an exchange and,
// but for the last, an idle step); at least one when samples_per_tile is not 0.
[[nodiscard]] std::uint64_t superstep_count(const std::vector<Superstep>& body,
                                            std::uint64_t samples_per_tile);

// Samples on each tile over the first `supersteps` supersteps of `body`,
// added kernels included.
[[nodiscard]] std::uint64_t samples_per_tile(const std::vector<Superstep>& body,
                                             std::uint64_t supersteps);

}  // namespace kadu_synth::superstep
