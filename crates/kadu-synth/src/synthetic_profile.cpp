#include "kadu_synth/synthetic_profile.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace kadu_synth {
namespace {

using kadu_package::CycleSample;
using kadu_package::ExchangeActivityKind;
using kadu_package::ProfileReport;
using kadu_package::ProfileStepKind;
using kadu_package::TileProfile;

constexpr std::array<const char*, 36> k_kernels = {
    "gemm_f16",  "gemm_f32", "gemm_i8",   "conv2d_3x3",   "conv2d_1x1",  "conv1d",
    "depthwise", "softmax",  "layernorm", "rmsnorm",      "gelu",        "relu",
    "silu",      "add",      "mul",       "reduce_sum",   "reduce_max",  "transpose",
    "gather",    "scatter",  "embedding", "attention_qk", "attention_v", "rotary",
    "dropout",   "cast_f16", "cast_f32",  "copy",         "fill",        "topk",
    "argmax",    "pool_max", "pool_avg",  "batchnorm",    "matmul_bias", "fused_mlp"};

constexpr std::uint32_t k_samples_per_phase = 6;
constexpr std::uint32_t k_epochs = 3;
constexpr std::uint64_t k_counter_range = std::uint64_t{1} << 32;

std::uint32_t draw(std::mt19937_64& generator, std::uint32_t first, std::uint32_t last) {
  return std::uniform_int_distribution<std::uint32_t>(first, last)(generator);
}

ProfileStepKind draw_kind(std::mt19937_64& generator) {
  const std::uint32_t percent = draw(generator, 0, 99);
  if (percent < 60) {
    return ProfileStepKind::Compute;
  }
  if (percent < 82) {
    return ProfileStepKind::Exchange;
  }
  return percent < 95 ? ProfileStepKind::Synchronization : ProfileStepKind::Idle;
}

// The step of sample `index` on a tile, before its readings are known.
CycleSample draw_step(std::mt19937_64& generator, std::uint32_t index,
                      std::uint32_t phases_per_epoch) {
  const std::uint32_t phase_number = index / k_samples_per_phase;
  CycleSample sample;
  sample.step.local_index = index;
  sample.step.phase = phase_number % phases_per_epoch;
  sample.step.epoch = std::min(phase_number / phases_per_epoch, k_epochs - 1);
  sample.step.kind = draw_kind(generator);
  const std::uint32_t length = draw(generator, 1, 2000);
  switch (sample.step.kind) {
    case ProfileStepKind::Compute: {
      const std::string kernel =
          k_kernels[draw(generator, 0, static_cast<std::uint32_t>(k_kernels.size() - 1))];
      sample.step.kernel = kernel;
      sample.step.operation = "op/" + kernel;
      break;
    }
    case ProfileStepKind::Exchange: {
      sample.step.operation = "exchange/" + std::to_string(sample.step.phase);
      sample.step.exchange_event_cycles = length;
      const std::uint32_t activities = draw(generator, 2, 6);
      for (std::uint32_t activity = 0; activity < activities; ++activity) {
        const std::uint32_t start = draw(generator, 0, length - 1);
        sample.step.exchange_activities.push_back(
            {static_cast<ExchangeActivityKind>(draw(generator, 0, 2)), start,
             draw(generator, start + 1, length)});
      }
      break;
    }
    case ProfileStepKind::Synchronization:
      sample.step.operation = "sync";
      break;
    case ProfileStepKind::Idle:
      sample.step.operation = "idle";
      break;
  }
  sample.step.metadata = {{"block", std::to_string(draw(generator, 0, 15))},
                          {"invocations", std::to_string(draw(generator, 1, 4))}};
  // Lengths are carried in the readings relative to 0 until the tile's base is known.
  sample.end_cycle = length;
  return sample;
}

}  // namespace

ProfileReport synthetic_profile(const SyntheticProfileOptions& options) {
  std::mt19937_64 generator(options.seed);
  const std::uint32_t phases_per_epoch =
      std::max<std::uint32_t>(1, options.samples_per_tile / (k_samples_per_phase * k_epochs));

  ProfileReport report{.clock_hz = options.clock_hz, .tiles = {}};
  report.tiles.reserve(options.tiles);
  std::vector<std::uint64_t> tile_ends;  // relative to a common base of 0
  tile_ends.reserve(options.tiles);
  for (std::uint32_t tile = 0; tile < options.tiles; ++tile) {
    TileProfile profile{.physical_tile = tile, .samples = {}};
    profile.samples.reserve(options.samples_per_tile);
    std::uint64_t cursor = draw(generator, 1000, 9999);  // entry skew
    for (std::uint32_t index = 0; index < options.samples_per_tile; ++index) {
      CycleSample sample = draw_step(generator, index, phases_per_epoch);
      const std::uint32_t length = sample.end_cycle;
      // Readings are the low 32 bits of a common 64-bit clock.
      sample.start_cycle = static_cast<std::uint32_t>(cursor);
      sample.end_cycle = static_cast<std::uint32_t>(cursor + length);
      cursor += length;
      profile.samples.push_back(std::move(sample));
    }
    tile_ends.push_back(cursor);
    report.tiles.push_back(std::move(profile));
  }

  // Shift every counter by one amount so the tiles that run longest, about
  // 1 % of them, pass 2^32 shortly before they end.
  if (!tile_ends.empty()) {
    std::vector<std::uint64_t> sorted = tile_ends;
    const std::size_t rank = sorted.size() * 99 / 100;
    std::ranges::nth_element(sorted, sorted.begin() + static_cast<std::ptrdiff_t>(rank));
    const auto shift = static_cast<std::uint32_t>(k_counter_range - sorted[rank] % k_counter_range);
    for (TileProfile& tile : report.tiles) {
      for (CycleSample& sample : tile.samples) {
        sample.start_cycle += shift;
        sample.end_cycle += shift;
      }
    }
  }
  return report;
}

}  // namespace kadu_synth
