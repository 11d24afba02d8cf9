/*
 * Builds a superstep profile as columns, or as a report converted from those columns. The workload
 * and the timeline are worked out for all tiles first, because a tile's wait depends on the
 * slowest tile and the counter shift on where every tile ends. A writer then goes tile by tile,
 * drawing the same lengths again from seed and coordinates, and moves a cursor along the common
 * clock to meet the timeline's times. One table of text ids serves all tiles, so the order of the
 * id calls decides how texts are numbered.
 */
#include "kadu_synth/superstep_model.hpp"

#include "../counter_shift.hpp"
#include "../interned_text.hpp"
#include "run.hpp"
#include "timeline.hpp"
#include "workload.hpp"

#include <kadu_package/columnar_builder.hpp>

#include <algorithm>
#include <cassert>
#include <optional>
#include <string>
#include <vector>

namespace kadu_synth {
namespace {

using kadu_package::ColumnarProfileBuilder;
using kadu_package::ProfileStepKind;
using superstep::Superstep;
using superstep::Timeline;
using superstep::Workload;

constexpr std::uint32_t k_epochs = 3;

// The ids of the capture's texts, each interned on its first use, in the
// order to_columnar meets them, so the columns equal those of the records.
class TextIds {
 public:
  // `phases` sizes the exchange slots and must match the writer's phases per epoch, since
  // exchange() indexes them unchecked. The builder and the workload are held by reference and must
  // outlive this object.
  TextIds(ColumnarProfileBuilder& builder, const Workload& workload, std::uint64_t phases)
      : builder_(builder),
        workload_(workload),
        kernels_(workload.kernels.size()),
        compute_(workload.kernels.size()),
        exchange_(phases) {}

  std::uint32_t kernel(std::uint32_t index) {
    return id(kernels_[index], [&] { return workload_.kernels[index].name; });
  }
  // Sync, exchange and idle steps run no kernel but still fill the sample's kernel field, so they
  // share this one id.
  std::uint32_t no_kernel() {
    return id(no_kernel_, [] { return std::string(); });
  }
  std::uint32_t compute(std::uint32_t kernel) {
    return id(compute_[kernel], [&] { return "op/" + workload_.kernels[kernel].name; });
  }
  std::uint32_t exchange(std::uint32_t phase) {
    return id(exchange_[phase], [&] { return "exchange/" + std::to_string(phase); });
  }
  std::uint32_t sync() {
    return id(sync_, [] { return std::string("sync"); });
  }
  std::uint32_t idle() {
    return id(idle_, [] { return std::string("idle"); });
  }
  std::uint32_t block_name() {
    return id(block_, [] { return std::string("block"); });
  }
  std::uint32_t invocations_name() {
    return id(invocations_, [] { return std::string("invocations"); });
  }
  // Blocks and invocations share these slots, so block 3 and 3 invocations get the same id. The
  // value must stay below k_blocks, as the array is indexed unchecked.
  std::uint32_t number(std::uint32_t value) {
    return id(numbers_[value], [&] { return std::to_string(value); });
  }

 private:
  template <class Text>
  std::uint32_t id(std::optional<std::uint32_t>& slot, const Text& text) {
    return interned_id(builder_, slot, text);
  }

  ColumnarProfileBuilder& builder_;
  const Workload& workload_;
  std::vector<std::optional<std::uint32_t>> kernels_;   // by kernel
  std::vector<std::optional<std::uint32_t>> compute_;   // by kernel
  std::vector<std::optional<std::uint32_t>> exchange_;  // by phase
  std::array<std::optional<std::uint32_t>, superstep::k_blocks> numbers_;
  std::optional<std::uint32_t> no_kernel_, sync_, idle_, block_, invocations_;
};

// Writes one tile's samples, superstep after superstep.
class TileWriter {
 public:
  TileWriter(ColumnarProfileBuilder& builder, TextIds& ids, const Workload& workload,
             const Timeline& timeline, std::uint64_t seed, std::uint32_t shift)
      : builder_(builder),
        ids_(ids),
        workload_(workload),
        timeline_(timeline),
        seed_(seed),
        shift_(shift),
        phases_per_epoch_(std::max<std::uint64_t>(1, timeline.releases.size() / k_epochs)) {}

  // Starts from the same entry skew as make_timeline, so the cursor follows the path the timeline
  // was computed from. The index and cursor restart here for each tile; phase and epoch are set by
  // each superstep.
  void write(std::uint32_t tile) {
    builder_.begin_tile(tile);
    tile_ = tile;
    index_ = 0;
    cursor_ = superstep::entry_skew(seed_, tile);
    const std::uint64_t supersteps = timeline_.releases.size();
    for (std::uint64_t superstep = 0; superstep < supersteps; ++superstep) {
      write_superstep(superstep, superstep + 1 == supersteps);
    }
  }

 private:
  // Writes the compute steps, then sync, exchange and, except in the last superstep, idle. The
  // wait cannot go negative: the release is the latest compute end of all tiles plus a latency of
  // at least 40. A tile done at 5000, with the slowest at 5200 and a latency of 50, waits 250
  // cycles until 5250.
  void write_superstep(std::uint64_t superstep, bool last) {
    const Superstep& step = workload_.body[superstep % workload_.body.size()];
    // phase < phases_per_epoch_, which came from a 64-bit count divided by 3
    // and is bounded by the samples per tile, a 32-bit number.
    phase_ = static_cast<std::uint32_t>(superstep % phases_per_epoch_);
    // The clamp puts leftover supersteps in the last epoch: with 10 supersteps there are 3 phases
    // per epoch, and superstep 9 gives 9 / 3 = 3, clamped to epoch 2, with phase 0.
    epoch_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(superstep / phases_per_epoch_, k_epochs - 1));
    for (const superstep::Slot& slot : step.slots) {
      // The ids are taken in separate statements because C++ leaves the evaluation order of call
      // arguments unspecified, and a different order would number the texts differently.
      const std::uint32_t operation = ids_.compute(slot.kernel);
      const std::uint32_t kernel = ids_.kernel(slot.kernel);
      add(ProfileStepKind::Compute, operation, kernel, slot.block, slot.invocations,
          superstep::compute_cycles(workload_, seed_, tile_, superstep, slot));
    }
    // Waits for the slowest tile: the imbalance shows here.
    const std::uint64_t wait = timeline_.releases[superstep] - cursor_;
    const std::uint32_t sync = ids_.sync();
    add(ProfileStepKind::Synchronization, sync, ids_.no_kernel(), step.block, 1,
        static_cast<std::uint32_t>(wait));  // below a slowest compute plus latency: far below 2^32
    const std::uint32_t length =
        superstep::exchange_cycles(workload_, seed_, tile_, superstep, step);
    // Needs a length of at least 1, which cycles() guarantees; the activity draws use length - 1,
    // which would wrap at 0.
    const superstep::Activities activities =
        superstep::exchange_activities(seed_, tile_, superstep, length);
    for (std::uint32_t index = 0; index < activities.count; ++index) {
      builder_.add_activity(activities.list[index]);
    }
    const std::uint32_t exchange = ids_.exchange(phase_);
    add(ProfileStepKind::Exchange, exchange, ids_.no_kernel(), step.block, 1, length);
    // The last superstep has no following compute to wait for, so the tile ends with its own
    // exchange, as tile_ends and samples_per_tile also assume. Elsewhere idle is at least the
    // 12-cycle minimum fence, because no tile's exchange outlasts the longest one.
    if (!last) {
      const std::uint64_t idle = timeline_.exchange_ends[superstep] - cursor_;
      const std::uint32_t operation = ids_.idle();
      add(ProfileStepKind::Idle, operation, ids_.no_kernel(), step.block, 1,
          static_cast<std::uint32_t>(idle));  // below one exchange plus its fence
    }
  }

  // The activities of an exchange step are added before it.
  void add(ProfileStepKind kind, std::uint32_t operation, std::uint32_t kernel, std::uint32_t block,
           std::uint32_t invocations, std::uint32_t length) {
    // Name before value, again in separate statements, to fix the order of first use. The caller
    // has already taken the operation and kernel ids, so those come ahead of the metadata texts.
    const std::uint32_t block_name = ids_.block_name();
    builder_.add_metadata(block_name, ids_.number(block));
    const std::uint32_t invocations_name = ids_.invocations_name();
    builder_.add_metadata(invocations_name, ids_.number(invocations));
    // Readings are the low 32 bits of the common clock.
    [[maybe_unused]] const bool added = builder_.add_sample({
        .start_cycle = static_cast<std::uint32_t>(cursor_ + shift_),
        .end_cycle = static_cast<std::uint32_t>(cursor_ + length + shift_),
        .kind = kind,
        .kernel = kernel,
        .operation = operation,
        .phase = phase_,
        .epoch = epoch_,
        .local_index = index_,
        .exchange_event_cycles = kind == ProfileStepKind::Exchange ? length : 0,
    });
    assert(added);  // six activities at most, far below a chunk's bound
    // The cursor stays 64-bit and unshifted, so waits are computed against the timeline without
    // wrapping even where the stored readings wrap.
    cursor_ += length;
    ++index_;  // superstep_model_problem bounds the samples per tile to 32 bits
  }

  ColumnarProfileBuilder& builder_;
  TextIds& ids_;
  const Workload& workload_;
  const Timeline& timeline_;
  std::uint64_t seed_;
  // The same for all tiles, so it moves readings without changing lengths modulo 2^32: a step of
  // 100 cycles starting at 4294967290 ends at reading 94.
  std::uint32_t shift_;
  // At least 1, so the modulo and division by it stay valid in a run of fewer than three
  // supersteps.
  std::uint64_t phases_per_epoch_;
  std::uint32_t tile_ = 0;
  std::uint32_t index_ = 0;
  std::uint64_t cursor_ = 0;
  std::uint32_t phase_ = 0;
  std::uint32_t epoch_ = 0;
};

}  // namespace

std::expected<kadu_package::ColumnarProfile, std::string> superstep_columnar_profile(
    const SuperstepModelOptions& options) {
  // Must come first: make_workload requires options that pass this check.
  if (auto problem = superstep_model_problem(options)) {
    return std::unexpected(std::move(*problem));
  }
  const Workload workload = superstep::make_workload(options);
  const SuperstepCounts counts = superstep_counts(options);
  const Timeline timeline =
      superstep::make_timeline(workload, options.seed, options.tiles, counts.supersteps);
  const std::uint32_t shift = counter_shift(timeline.tile_ends);

  ColumnarProfileBuilder builder;
  builder.set_clock_hz(options.clock_hz);
  const std::uint64_t samples = counts.samples_per_tile * options.tiles;
  builder.reserve(samples, samples);  // exchange steps, about a fifth, carry 4 on average
  // The same formula as the writer's phases_per_epoch_, since the timeline holds one release per
  // superstep; change both together or exchange() may index past its slots.
  TextIds ids(builder, workload, std::max<std::uint64_t>(1, counts.supersteps / k_epochs));
  TileWriter writer(builder, ids, workload, timeline, options.seed, shift);
  for (std::uint32_t tile = 0; tile < options.tiles; ++tile) {
    writer.write(tile);
  }
  return std::move(builder).finish();
}

std::expected<kadu_package::ProfileReport, std::string> superstep_profile(
    const SuperstepModelOptions& options) {
  auto columns = superstep_columnar_profile(options);
  if (!columns) {
    return std::unexpected(std::move(columns.error()));
  }
  return kadu_package::to_report(*columns);
}

}  // namespace kadu_synth
