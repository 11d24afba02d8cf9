#include "kadu_synth/synthetic_profile.hpp"

#include "counter_shift.hpp"
#include "interned_text.hpp"
#include "kernel_names.hpp"

#include <kadu_package/columnar_builder.hpp>

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace kadu_synth {
namespace {

using kadu_package::ColumnarProfile;
using kadu_package::ColumnarProfileBuilder;
using kadu_package::ExchangeActivityKind;
using kadu_package::ProfileExchangeActivity;
using kadu_package::ProfileStepKind;

constexpr const auto& k_kernels = k_kernel_names;

constexpr std::uint32_t k_samples_per_phase = 6;
constexpr std::uint32_t k_epochs = 3;
constexpr std::uint32_t k_max_activities = 6;
constexpr std::uint32_t k_blocks = 16;          // "block" values 0 to 15
constexpr std::uint32_t k_max_invocations = 4;  // "invocations" values 1 to 4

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

// What one step draws from the generator, in the order it draws it; the
// figures every output of this generator depends on.
struct DrawnStep {
  ProfileStepKind kind = ProfileStepKind::Compute;
  std::uint32_t length = 0;  // cycles
  std::uint32_t kernel = 0;  // index in k_kernels, for compute steps
  std::uint32_t activity_count = 0;
  std::array<ProfileExchangeActivity, k_max_activities> activities{};
  std::uint32_t block = 0;
  std::uint32_t invocations = 0;
};

DrawnStep draw_step(std::mt19937_64& generator) {
  DrawnStep step;
  step.kind = draw_kind(generator);
  step.length = draw(generator, 1, 2000);
  switch (step.kind) {
    case ProfileStepKind::Compute:
      step.kernel = draw(generator, 0, static_cast<std::uint32_t>(k_kernels.size() - 1));
      break;
    case ProfileStepKind::Exchange:
      step.activity_count = draw(generator, 2, k_max_activities);
      for (std::uint32_t activity = 0; activity < step.activity_count; ++activity) {
        const std::uint32_t start = draw(generator, 0, step.length - 1);
        const auto kind = static_cast<ExchangeActivityKind>(draw(generator, 0, 2));
        step.activities[activity] = {kind, start, draw(generator, start + 1, step.length)};
      }
      break;
    case ProfileStepKind::Synchronization:
    case ProfileStepKind::Idle:
      break;
  }
  step.block = draw(generator, 0, k_blocks - 1);
  step.invocations = draw(generator, 1, k_max_invocations);
  return step;
}

// Where each tile's counter ends, relative to a common base of 0: the same
// draws as the build, made once ahead of it because every reading is shifted
// by an amount that depends on all of them.
std::vector<std::uint64_t> tile_ends(const SyntheticProfileOptions& options) {
  std::mt19937_64 generator(options.seed);
  std::vector<std::uint64_t> ends;
  ends.reserve(options.tiles);
  for (std::uint32_t tile = 0; tile < options.tiles; ++tile) {
    std::uint64_t cursor = draw(generator, 1000, 9999);  // entry skew
    for (std::uint32_t index = 0; index < options.samples_per_tile; ++index) {
      cursor += draw_step(generator).length;
    }
    ends.push_back(cursor);
  }
  return ends;
}

// The ids of the generator's texts, each interned on its first use so that
// ids come in the order to_columnar gives them.
class TextIds {
 public:
  TextIds(ColumnarProfileBuilder& builder, std::uint32_t phases)
      : builder_(builder), exchange_(phases) {}

  std::uint32_t kernel(ProfileStepKind kind, std::uint32_t index) {
    return kind == ProfileStepKind::Compute ? id(kernels_[index], k_kernels[index])
                                            : id(no_kernel_, "");
  }
  std::uint32_t operation(ProfileStepKind kind, std::uint32_t kernel, std::uint32_t phase) {
    switch (kind) {
      case ProfileStepKind::Compute:
        return id(compute_[kernel], [&] { return "op/" + std::string(k_kernels[kernel]); });
      case ProfileStepKind::Exchange:
        return id(exchange_[phase], [&] { return "exchange/" + std::to_string(phase); });
      case ProfileStepKind::Synchronization:
        return id(sync_, "sync");
      case ProfileStepKind::Idle:
        return id(idle_, "idle");
    }
    return id(idle_, "idle");
  }
  std::uint32_t block_name() { return id(block_, "block"); }
  std::uint32_t invocations_name() { return id(invocations_, "invocations"); }
  std::uint32_t number(std::uint32_t value) {
    return id(numbers_[value], [&] { return std::to_string(value); });
  }

 private:
  template <class Text>
  std::uint32_t id(std::optional<std::uint32_t>& slot, const Text& text) {
    return interned_id(builder_, slot, text);
  }

  ColumnarProfileBuilder& builder_;
  std::array<std::optional<std::uint32_t>, k_kernels.size()> kernels_;
  std::array<std::optional<std::uint32_t>, k_kernels.size()> compute_;
  std::vector<std::optional<std::uint32_t>> exchange_;  // by phase
  std::array<std::optional<std::uint32_t>, k_blocks> numbers_;
  std::optional<std::uint32_t> no_kernel_, sync_, idle_, block_, invocations_;
};

}  // namespace

ColumnarProfile synthetic_columnar_profile(const SyntheticProfileOptions& options) {
  const std::uint32_t phases_per_epoch =
      std::max<std::uint32_t>(1, options.samples_per_tile / (k_samples_per_phase * k_epochs));
  const std::uint32_t shift = counter_shift(tile_ends(options));

  ColumnarProfileBuilder builder;
  builder.set_clock_hz(options.clock_hz);
  const std::uint64_t samples = std::uint64_t{options.tiles} * options.samples_per_tile;
  builder.reserve(samples, samples);  // exchange steps, about a fifth, carry 4 on average
  TextIds ids(builder, phases_per_epoch);
  std::mt19937_64 generator(options.seed);
  for (std::uint32_t tile = 0; tile < options.tiles; ++tile) {
    builder.begin_tile(tile);
    // Readings are the low 32 bits of a common 64-bit clock.
    std::uint64_t cursor = draw(generator, 1000, 9999);  // entry skew
    for (std::uint32_t index = 0; index < options.samples_per_tile; ++index) {
      const DrawnStep step = draw_step(generator);
      const std::uint32_t phase_number = index / k_samples_per_phase;
      const std::uint32_t phase = phase_number % phases_per_epoch;
      const std::uint32_t operation = ids.operation(step.kind, step.kernel, phase);
      const std::uint32_t kernel = ids.kernel(step.kind, step.kernel);
      const std::uint32_t block_name = ids.block_name();
      builder.add_metadata(block_name, ids.number(step.block));
      const std::uint32_t invocations_name = ids.invocations_name();
      builder.add_metadata(invocations_name, ids.number(step.invocations));
      for (std::uint32_t activity = 0; activity < step.activity_count; ++activity) {
        builder.add_activity(step.activities[activity]);
      }
      [[maybe_unused]] const bool added = builder.add_sample({
          .start_cycle = static_cast<std::uint32_t>(cursor + shift),
          .end_cycle = static_cast<std::uint32_t>(cursor + step.length + shift),
          .kind = step.kind,
          .kernel = kernel,
          .operation = operation,
          .phase = phase,
          .epoch = std::min(phase_number / phases_per_epoch, k_epochs - 1),
          .local_index = index,
          .exchange_event_cycles = step.kind == ProfileStepKind::Exchange ? step.length : 0,
      });
      assert(added);  // six activities at most, far below a chunk's bound
      cursor += step.length;
    }
  }
  return std::move(builder).finish();
}

kadu_package::CycleSample smallest_synthetic_sample() {
  // "idle" and "sync" are the shortest operations, "idle" the shortest kind;
  // every step carries one "block" and one "invocations" entry, each value
  // at least one digit.
  kadu_package::CycleSample sample;
  sample.step.kind = ProfileStepKind::Idle;
  sample.step.operation = "idle";
  sample.step.metadata = {{"block", "0"}, {"invocations", "1"}};
  return sample;
}

kadu_package::ProfileReport synthetic_profile(const SyntheticProfileOptions& options) {
  return kadu_package::to_report(synthetic_columnar_profile(options));
}

}  // namespace kadu_synth
