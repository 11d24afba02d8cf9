#include "workload.hpp"

#include "../kernel_names.hpp"
#include "draws.hpp"

#include <algorithm>
#include <string_view>

namespace kadu_synth::superstep {
namespace {

// The streams of the workload's draws: one coordinate per kind of figure.
enum Stream : std::uint64_t {
  BodyLength = 1,
  SlotCount,
  SlotKernel,
  SlotBlock,
  SlotInvocations,
  ExchangeSize,
  KernelCost,
  KernelSpread,
  AddedCost,
  AddedSpread,
  AddedPlace,
  TileLoad,
  TileVolume,
  HotTile,
  HotFactor,
  HotKernel,
};

// The kernels whose work is matrix products or convolutions cost several
// times what an elementwise kernel does.
bool heavy(std::string_view name) {
  return name.starts_with("gemm") || name.starts_with("conv") || name.starts_with("attention") ||
         name.starts_with("matmul") || name.starts_with("fused");
}

double slowdown_factor(double percent) {
  return 1.0 + percent / 100.0;
}

// One to four kernels, two or three most often.
std::uint32_t slot_count(std::uint64_t word) {
  const double draw = unit(word);
  return draw < 0.2 ? 1 : draw < 0.55 ? 2 : draw < 0.85 ? 3 : 4;
}

// The slot coordinate of an added kernel's noise draws: its name's key with
// the top bit set, apart from every program slot's index.
std::uint64_t added_noise_key(std::string_view name) {
  return text_key(name) | (std::uint64_t{1} << 63U);
}

void add_kernel_slots(std::vector<Superstep>& body, std::uint64_t workload,
                      const std::vector<std::string>& added, std::uint32_t first_index) {
  for (std::size_t index = 0; index < added.size(); ++index) {
    const std::uint64_t key = text_key(added[index]);
    // About a quarter of the supersteps, and always one, so the kernel runs.
    const std::uint64_t always = key % body.size();
    for (std::size_t position = 0; position < body.size(); ++position) {
      if (position != always && unit(hash(workload, {AddedPlace, key, position})) >= 0.25) {
        continue;
      }
      body[position].slots.push_back({
          .kernel = first_index + static_cast<std::uint32_t>(index),
          .noise_key = added_noise_key(added[index]),
          .block = whole(hash(workload, {SlotBlock, key, position}), 0, k_blocks - 1),
          .invocations =
              whole(hash(workload, {SlotInvocations, key, position}), 1, k_max_invocations),
      });
    }
  }
}

// A kernel as a coordinate: a program kernel's index, an added kernel's
// name key, so adding one changes no other kernel's draws.
std::uint64_t kernel_key(const Workload& workload, std::size_t kernel) {
  return kernel < k_kernel_names.size() ? kernel : added_noise_key(workload.kernels[kernel].name);
}

}  // namespace

std::vector<bool> hot_tiles(std::uint64_t workload, std::uint32_t tiles) {
  std::vector<bool> hot(tiles, false);
  const std::uint32_t count = tiles / 100 + (tiles % 100 == 0 ? 0 : 1);  // 1 per 100 begun
  for (std::uint32_t index = 0; index < count; ++index) {
    std::uint32_t tile = whole(hash(workload, {HotTile, index}), 0, tiles - 1);
    while (hot[tile]) {
      tile = (tile + 1) % tiles;  // count <= tiles, so a cool tile remains
    }
    hot[tile] = true;
  }
  return hot;
}

std::vector<Superstep> program_body(std::uint64_t workload) {
  std::vector<Superstep> body(whole(hash(workload, {BodyLength}), 12, 40));
  for (std::size_t position = 0; position < body.size(); ++position) {
    Superstep& superstep = body[position];
    superstep.program_slots = slot_count(hash(workload, {SlotCount, position}));
    for (std::uint32_t slot = 0; slot < superstep.program_slots; ++slot) {
      superstep.slots.push_back({
          .kernel = whole(hash(workload, {SlotKernel, position, slot}), 0,
                          static_cast<std::uint32_t>(k_kernel_names.size() - 1)),
          .noise_key = slot,
          .block = whole(hash(workload, {SlotBlock, position, slot}), 0, k_blocks - 1),
          .invocations =
              whole(hash(workload, {SlotInvocations, position, slot}), 1, k_max_invocations),
      });
    }
    superstep.exchange_cycles = log_uniform(hash(workload, {ExchangeSize, position}), 300, 2500);
    superstep.block = static_cast<std::uint32_t>(position % k_blocks);
  }
  return body;
}

Workload make_workload(const SuperstepModelOptions& options) {
  Workload workload;
  const std::uint64_t seed = options.workload;
  for (std::uint64_t index = 0; index < k_kernel_names.size(); ++index) {
    const std::string_view name = k_kernel_names[index];
    workload.kernels.push_back({
        .name = std::string(name),
        .cost = log_uniform(hash(seed, {KernelCost, index}), 150, 1500) * (heavy(name) ? 3 : 1),
        .spread = 0.03 + 0.05 * unit(hash(seed, {KernelSpread, index})),
    });
  }
  for (const std::string& name : options.added_kernels) {
    const std::uint64_t key = text_key(name);
    workload.kernels.push_back({
        .name = name,
        .cost = log_uniform(hash(seed, {AddedCost, key}), 150, 1500) * (heavy(name) ? 3 : 1),
        .spread = 0.03 + 0.05 * unit(hash(seed, {AddedSpread, key})),
    });
  }
  for (const KernelSlowdown& slowdown : options.slower_kernels) {
    for (Kernel& kernel : workload.kernels) {
      if (kernel.name == slowdown.kernel) {
        kernel.factor = slowdown_factor(slowdown.percent);
      }
    }
  }
  workload.body = program_body(seed);
  add_kernel_slots(workload.body, seed, options.added_kernels,
                   static_cast<std::uint32_t>(k_kernel_names.size()));

  workload.hot_tiles = hot_tiles(seed, options.tiles);
  const std::size_t kernels = workload.kernels.size();
  workload.loads.resize(std::size_t{options.tiles} * kernels);
  for (std::uint32_t tile = 0; tile < options.tiles; ++tile) {
    const double load = 0.94 + 0.12 * unit(hash(seed, {TileLoad, tile}));
    const double hot = 1.3 + 0.3 * unit(hash(seed, {HotFactor, tile}));
    for (std::size_t kernel = 0; kernel < kernels; ++kernel) {
      // A hot tile holds more of the data of about a third of the kernels.
      const bool heavier =
          workload.hot_tiles[tile] &&
          unit(hash(seed, {HotKernel, tile, kernel_key(workload, kernel)})) < 1.0 / 3;
      workload.loads[tile * kernels + kernel] = load * (heavier ? hot : 1.0);
    }
    workload.tile_volumes.push_back(0.6 + 0.4 * unit(hash(seed, {TileVolume, tile})));
  }
  for (const TileSlowdown& slowdown : options.slower_tiles) {
    for (std::size_t kernel = 0; kernel < kernels; ++kernel) {
      workload.loads[slowdown.tile * kernels + kernel] *= slowdown_factor(slowdown.percent);
    }
  }
  return workload;
}

std::uint64_t superstep_count(const std::vector<Superstep>& body, std::uint64_t samples_per_tile) {
  if (samples_per_tile == 0) {
    return 0;
  }
  // Every superstep but the last ends in an idle step: count one sample
  // fewer than its steps, and the supersteps fit while that count does.
  const std::uint64_t budget = samples_per_tile + 1;
  std::uint64_t loop_samples = 0;
  for (const Superstep& superstep : body) {
    loop_samples += superstep.program_slots + 3;
  }
  std::uint64_t supersteps = budget / loop_samples * body.size();
  std::uint64_t used = budget / loop_samples * loop_samples;
  for (const Superstep& superstep : body) {
    const std::uint64_t next = used + superstep.program_slots + 3;
    if (next > budget) {
      break;
    }
    used = next;
    ++supersteps;
  }
  return std::max<std::uint64_t>(supersteps, 1);
}

std::uint64_t samples_per_tile(const std::vector<Superstep>& body, std::uint64_t supersteps) {
  if (supersteps == 0) {
    return 0;
  }
  std::uint64_t loop_samples = 0;
  for (const Superstep& superstep : body) {
    loop_samples += superstep.slots.size() + 3;
  }
  std::uint64_t samples = supersteps / body.size() * loop_samples;
  for (std::size_t position = 0; position < supersteps % body.size(); ++position) {
    samples += body[position].slots.size() + 3;
  }
  return samples - 1;  // no idle step after the last superstep
}

}  // namespace kadu_synth::superstep
