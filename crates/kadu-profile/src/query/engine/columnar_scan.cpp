#include "query/engine/columnar_scan.hpp"

#include "query/internal/group_name.hpp"
#include "timebase/internal/counter_arithmetic.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace kadu_profile::internal {
namespace {

using kadu_package::TileSegment;

constexpr std::uint32_t k_unopened = 0xFFFFFFFF;

// Samples placed at once: their offsets and lengths stay in the first level
// of cache until folded.
constexpr std::size_t k_block = 512;

// Groups whose phases are noted by a bit of a word: see note_phase_of_groups.
constexpr std::uint32_t k_masked_groups = 64;

// The column a grouping reads its key from, from sample `first` of `chunk`
// on: none for the kind's (a byte column), the phase's and the tile's.
template <GroupBy Grouping>
const std::uint32_t* key_column(const SampleChunk& chunk, std::size_t first) noexcept {
  if constexpr (Grouping == GroupBy::Kernel) {
    return chunk.kernel.data() + first;
  } else if constexpr (Grouping == GroupBy::Operation) {
    return chunk.operation.data() + first;
  } else if constexpr (Grouping == GroupBy::Metadata) {
    return chunk.metadata.data() + first;
  } else {
    return nullptr;
  }
}

// The group key of sample `index` of a block as a small number: the kind, a
// text id, a list's value id or a phase id, by grouping; under tile grouping
// 0, as the table is cleared for each tile. `column` is key_column()'s and
// `kinds` the block's kinds.
template <GroupBy Grouping>
std::uint32_t group_key_of(const ColumnarPlan& plan, const std::uint32_t* column,
                           const ProfileStepKind* kinds, std::size_t index,
                           std::uint32_t phase_id) noexcept {
  if constexpr (Grouping == GroupBy::Kind) {
    return static_cast<std::uint8_t>(kinds[index]);
  } else if constexpr (Grouping == GroupBy::Kernel || Grouping == GroupBy::Operation) {
    return column[index];
  } else if constexpr (Grouping == GroupBy::Phase) {
    return phase_id;
  } else if constexpr (Grouping == GroupBy::Metadata) {
    return plan.metadata_group(column[index]);
  } else {
    return 0;
  }
}

// Keys of every grouping but the phase's, which grows with the phase ids.
std::size_t key_count(const ColumnarPlan& plan) noexcept {
  switch (plan.query().group_by) {
    case GroupBy::Kind:
      return 256;  // any byte, though only the four kinds occur
    case GroupBy::Kernel:
    case GroupBy::Operation:
      return plan.profile().texts.size();
    case GroupBy::Metadata:
      return std::size_t{plan.missing_metadata_group()} + 1;
    case GroupBy::Phase:
      return 0;
    case GroupBy::Tile:
      return 1;
  }
  return 0;
}

// One thread's scan of a run of tiles into its totals.
class ColumnScan {
 public:
  ColumnScan(const ColumnarPlan& plan, ScanTotals& found)
      : plan_(plan),
        found_(found),
        frame_(plan.frame()),
        slots_(key_count(plan), k_unopened),
        fold_run_(pick_fold(plan.query().group_by, plan.filters_samples(),
                            plan.query().sample_limit > 0)) {
    last_phase_id_ = found_.phases.id_of(last_phase_key_);
    note_phase_id(last_phase_id_);
  }

  void visit(TileSegment segment) {
    const std::uint32_t tile = plan_.profile().tiles.physical_tile[segment.tile];
    if (segment.tile != current_tile_) {
      current_tile_ = segment.tile;
      if (plan_.query().group_by == GroupBy::Tile) {
        slots_[0] = k_unopened;
      }
      tile_may_match_ = plan_.may_match_tile(tile);
    }
    if (slicing_ != nullptr) {
      cut_to_slice(segment);
    }
    if (segment.begin == segment.end) {
      return;
    }
    found_.sample_count += segment.end - segment.begin;
    if (tile_may_match_) {
      (this->*fold_run_)(*segment.chunk, segment.begin, segment.end, tile);
    } else {
      measure_span(*segment.chunk, segment.begin, segment.end);
    }
  }

  // Scans only the samples of `slice` of `slicing`.
  void keep_to(const TimeSlicing& slicing, const TimeSlice& slice) noexcept {
    slicing_ = &slicing;
    slice_ = slice;
  }

 private:
  using FoldRun = void (ColumnScan::*)(const SampleChunk&, std::size_t, std::size_t, std::uint32_t);

  // Cuts `segment` to the samples that start in the slice.
  void cut_to_slice(TileSegment& segment) const noexcept {
    if (segment.begin == segment.end) {
      return;
    }
    const auto [first, end] = slicing_->samples_in(segment.tile, slice_);
    const std::uint64_t chunk_first = segment.chunk->first_sample;
    const std::uint64_t begin =
        std::clamp(first, chunk_first + segment.begin, chunk_first + segment.end);
    const std::uint64_t stop = std::clamp(end, begin, chunk_first + segment.end);
    segment.begin = static_cast<std::size_t>(begin - chunk_first);
    segment.end = static_cast<std::size_t>(stop - chunk_first);
  }

  // The span alone, for samples that cannot match.
  void measure_span(const SampleChunk& chunk, std::size_t begin, std::size_t end) {
    const std::uint32_t* const starts = chunk.start_cycle.data();
    const std::uint32_t* const ends = chunk.end_cycle.data();
    std::uint64_t span = found_.profile_span;
    for (std::size_t position = begin; position < end; ++position) {
      span = std::max(
          span, cropped_end(starts[position], ends[position], frame_.shared_base, frame_.crop));
    }
    found_.profile_span = span;
  }

  // Samples are placed a block at a time, in a loop of plain arithmetic the
  // compiler can run on vectors, before the loop that folds them into groups.
  template <GroupBy Grouping, bool Filtered, bool Listing>
  void fold_run(const SampleChunk& chunk, std::size_t begin, std::size_t end, std::uint32_t tile) {
    for (std::size_t first = begin; first < end; first += k_block) {
      const std::size_t count = std::min(k_block, end - first);
      found_.profile_span = std::max(found_.profile_span, place_block(chunk, first, count));
      fold_block<Grouping, Filtered, Listing>(chunk, first, count, tile);
    }
  }

  // Places samples [first, first + count) of `chunk` into offsets_ and
  // durations_, as place_sample() does, and returns their latest end.
  std::uint64_t place_block(const SampleChunk& chunk, std::size_t first, std::size_t count) {
    const std::uint32_t* const starts = chunk.start_cycle.data() + first;
    const std::uint32_t* const ends = chunk.end_cycle.data() + first;
    if (frame_.crop > std::numeric_limits<std::uint32_t>::max()) [[unlikely]] {
      return place_block_slowly(starts, ends, count);
    }
    // With the crop below 2^32 every step fits 32 bits: a sample that starts
    // `gap` cycles before the crop point loses that much of its length.
    const auto crop = static_cast<std::uint32_t>(frame_.crop);
    const std::uint32_t base = frame_.shared_base;
    std::uint64_t latest_end = 0;
    for (std::size_t index = 0; index < count; ++index) {
      // Saturating differences as a maximum less a term, with no branch.
      const std::uint32_t from_base = starts[index] - base;
      const std::uint32_t length = ends[index] - starts[index];
      const std::uint32_t gap = std::max(crop, from_base) - from_base;
      const std::uint32_t offset = std::max(crop, from_base) - crop;
      offsets_[index] = offset;
      durations_[index] = std::max(length, gap) - gap;
    }
    for (std::size_t index = 0; index < count; ++index) {
      latest_end = std::max(latest_end, std::uint64_t{offsets_[index]} + durations_[index]);
    }
    return latest_end;
  }

  std::uint64_t place_block_slowly(const std::uint32_t* starts, const std::uint32_t* ends,
                                   std::size_t count) {
    std::uint64_t latest_end = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const SamplePlacement placement =
          place_sample(starts[index], ends[index], frame_.shared_base, frame_.crop);
      // Offsets are distances from the base less the crop, so below 2^32.
      offsets_[index] = static_cast<std::uint32_t>(placement.offset);
      durations_[index] = placement.sample_duration;
      latest_end = std::max(latest_end, placement.offset + placement.sample_duration);
    }
    return latest_end;
  }

  // The hot loop, one copy per grouping and per whether samples are
  // filtered or listed, so that none of those is asked again per sample.
  template <GroupBy Grouping, bool Filtered, bool Listing>
  void fold_block(const SampleChunk& chunk, std::size_t first, std::size_t count,
                  std::uint32_t tile) {
    const std::uint32_t* const phases = chunk.phase.data() + first;
    const std::uint32_t* const epochs = chunk.epoch.data() + first;
    const std::uint32_t* const keys = key_column<Grouping>(chunk, first);
    const ProfileStepKind* const kinds = chunk.kind.data() + first;
    // At hand rather than read through members each sample; both move only
    // when a group opens or the phase ids outgrow the slots.
    std::uint32_t* slots = slots_.data();
    GroupState* groups = found_.groups.states();
    std::uint64_t phase_key = last_phase_key_;
    std::uint32_t phase_id = last_phase_id_;
    std::uint64_t matched = 0;
    for (std::size_t index = 0; index < count; ++index) {
      SamplePlacement placement{offsets_[index], durations_[index]};
      if (placement.sample_duration == 0) {
        continue;
      }
      const std::size_t position = first + index;
      if constexpr (Filtered) {
        if (!plan_.matches(chunk, position, placement)) {
          continue;
        }
        if (plan_.windowed()) {
          placement = plan_.clipped(placement);
        }
      }
      ++matched;
      // Steps of one phase come in runs, so the id lookup is mostly skipped.
      if (const std::uint64_t key = std::uint64_t{phases[index]} << 32 | epochs[index];
          key != phase_key) [[unlikely]] {
        note_phase_of_groups(phase_id);
        phase_key = key;
        phase_id = found_.phases.id_after(phase_id, key);
        note_phase_id(phase_id);
        slots = slots_.data();
      }
      const std::uint32_t key = group_key_of<Grouping>(plan_, keys, kinds, index, phase_id);
      std::uint32_t slot = slots[key];
      if (slot == k_unopened) [[unlikely]] {
        slot = open_group(key, chunk, position, tile);
        groups = found_.groups.states();
      }
      GroupState& group = groups[slot];
      group.fold(tile, placement);
      if (slot < k_masked_groups) {
        groups_in_phase_ |= std::uint64_t{1} << slot;
      } else {
        group.note_phase(phase_id);
      }
      if constexpr (Listing) {
        found_.candidates.offer({tile, placement.offset, placement.sample_duration, nullptr,
                                 chunk.first_sample + position});
      }
    }
    note_phase_of_groups(phase_id);
    last_phase_key_ = phase_key;
    last_phase_id_ = phase_id;
    found_.matched_sample_count += matched;
  }

  // Notes that the groups of groups_in_phase_ had members in phase
  // `phase_id`: one word for the run, whatever its members.
  void note_phase_of_groups(std::uint32_t phase_id) {
    if (groups_in_phase_ == 0) {
      return;
    }
    if (phase_id >= groups_by_phase_.size()) {
      groups_by_phase_.resize(std::size_t{phase_id} + 1, 0);
    }
    if (groups_by_phase_[phase_id] == 0) {
      phases_noted_.push_back(phase_id);
    }
    groups_by_phase_[phase_id] |= groups_in_phase_;
    groups_in_phase_ = 0;
  }

 public:
  // Hands the phases noted by bits to their groups, once the scan is over:
  // only the phases noted, so a scan of a few samples pays for a few,
  // however many phases the totals know.
  void finish() {
    for (const std::uint32_t phase_id : phases_noted_) {
      for (std::uint64_t rest = groups_by_phase_[phase_id]; rest != 0; rest &= rest - 1) {
        found_.groups.group(static_cast<std::size_t>(std::countr_zero(rest))).note_phase(phase_id);
      }
      groups_by_phase_[phase_id] = 0;
    }
    phases_noted_.clear();
  }

 private:
  // Under phase grouping the table grows with the phase ids.
  void note_phase_id(std::uint32_t id) {
    if (plan_.query().group_by == GroupBy::Phase && id >= slots_.size()) {
      slots_.resize(std::size_t{id} + 1, k_unopened);
    }
  }

  // Finds or opens the group of the sample at `position`, whose key is met
  // for the first time, and notes its slot for the key.
  [[gnu::noinline]] std::uint32_t open_group(std::uint32_t key, const SampleChunk& chunk,
                                             std::size_t position, std::uint32_t tile) {
    const kadu_package::TextDictionary& texts = plan_.profile().texts;
    const std::uint32_t phase = chunk.phase[position];
    const std::uint32_t epoch = chunk.epoch[position];
    GroupNameBuffer buffer;
    std::string_view name;
    switch (plan_.query().group_by) {
      case GroupBy::Kind:
        name = kind_name(chunk.kind[position]);
        break;
      case GroupBy::Kernel:
        name = kernel_group_name(texts[key]);
        break;
      case GroupBy::Operation:
        name = texts[key];
        break;
      case GroupBy::Phase:
        name = phase_group_name(phase, epoch, buffer);
        break;
      case GroupBy::Tile:
        name = tile_group_name(tile, buffer);
        break;
      case GroupBy::Metadata:
        name = key == plan_.missing_metadata_group() ? k_missing_metadata : texts[key];
        break;
    }
    const std::uint32_t slot = found_.groups.index_of(name, [&] {
      return GroupState::opened(group_dimensions(plan_.query(), name, tile, phase, epoch));
    });
    slots_[key] = slot;
    return slot;
  }

  template <GroupBy Grouping>
  static FoldRun pick_fold(bool filtered, bool listing) {
    if (filtered) {
      return listing ? &ColumnScan::fold_run<Grouping, true, true>
                     : &ColumnScan::fold_run<Grouping, true, false>;
    }
    return listing ? &ColumnScan::fold_run<Grouping, false, true>
                   : &ColumnScan::fold_run<Grouping, false, false>;
  }

  static FoldRun pick_fold(GroupBy grouping, bool filtered, bool listing) {
    switch (grouping) {
      case GroupBy::Kind:
        return pick_fold<GroupBy::Kind>(filtered, listing);
      case GroupBy::Kernel:
        return pick_fold<GroupBy::Kernel>(filtered, listing);
      case GroupBy::Operation:
        return pick_fold<GroupBy::Operation>(filtered, listing);
      case GroupBy::Phase:
        return pick_fold<GroupBy::Phase>(filtered, listing);
      case GroupBy::Tile:
        return pick_fold<GroupBy::Tile>(filtered, listing);
      case GroupBy::Metadata:
        break;
    }
    return pick_fold<GroupBy::Metadata>(filtered, listing);
  }

  const ColumnarPlan& plan_;
  ScanTotals& found_;
  const TimeFrame frame_;
  std::vector<std::uint32_t> slots_;  // by group key: the group's index in found_.groups
  const FoldRun fold_run_;
  std::size_t current_tile_ = static_cast<std::size_t>(-1);
  bool tile_may_match_ = false;
  std::uint64_t last_phase_key_ = 0;
  std::uint32_t last_phase_id_ = 0;
  const TimeSlicing* slicing_ = nullptr;  // when only a slice of time is scanned
  TimeSlice slice_;
  // The first k_masked_groups groups note their phases by bits: one a group
  // for the run of a phase being folded, then one a group for each phase
  // id, handed to the groups by finish().
  std::uint64_t groups_in_phase_ = 0;
  std::vector<std::uint64_t> groups_by_phase_;
  std::vector<std::uint32_t> phases_noted_;       // the ids whose entry above is not 0
  std::array<std::uint32_t, k_block> offsets_;    // of the block being folded
  std::array<std::uint32_t, k_block> durations_;  // of the block being folded
};

}  // namespace

void scan_columns(const ColumnarPlan& plan, std::size_t first_tile, std::size_t end_tile,
                  ScanTotals& found, const TimeSlicing* slicing, const TimeSlice& slice) {
  ColumnScan scan(plan, found);
  if (slicing != nullptr) {
    scan.keep_to(*slicing, slice);
  }
  kadu_package::for_each_tile_segment(plan.profile(), first_tile, end_tile,
                                      [&scan](const TileSegment& segment) { scan.visit(segment); });
  scan.finish();
}

}  // namespace kadu_profile::internal
