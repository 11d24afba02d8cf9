#include "kadu_profile/query.hpp"

#include "internal/dense_id_table.hpp"
#include "internal/group_name.hpp"
#include "internal/group_names.hpp"
#include "internal/interval_union.hpp"
#include "internal/phase_membership.hpp"
#include "internal/placement.hpp"
#include "internal/summary.hpp"
#include "kadu_profile/timebase.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

using internal::NameFingerprint;
using internal::PhaseCounter;
using internal::PhaseIndex;
using internal::PhaseMembership;

// Where samples land: the common origin and the crop of one query.
struct TimeFrame {
  std::uint32_t shared_base = 0;
  std::uint64_t crop = 0;
};

std::uint64_t phase_key(const ProfileStep& step) noexcept {
  return std::uint64_t{step.phase} << 32 | step.epoch;
}

// True when some filter of `query` can reject a sample; otherwise the query
// keeps every sample with a length and matching can be skipped.
bool filters_anything(const Query& query) noexcept {
  return query.kind || query.kernel || query.operation_contains || !query.tiles.empty() ||
         !query.phases.empty() || query.at_offset || !query.metadata.empty();
}

// The running totals of one group. Tiles and phases are noted only when they
// differ from the member before, and counted once at the end.
struct GroupState {
  Dimensions dimensions;
  internal::DurationList durations;
  std::vector<std::uint32_t> tiles;
  PhaseMembership phases;
  internal::IntervalUnion intervals;
  std::uint64_t work_cycles = 0;
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;

  // A group opened by a member that starts at `first_offset`.
  static GroupState opened(Dimensions dimensions, std::uint64_t first_offset) {
    GroupState state;
    state.dimensions = std::move(dimensions);
    state.first_offset = first_offset;
    return state;
  }

  void fold(std::uint32_t tile, std::uint32_t phase_id, const SamplePlacement& placement) {
    const std::uint64_t end = placement.offset + placement.sample_duration;
    durations.push_back(placement.sample_duration);
    if (tiles.empty() || tiles.back() != tile) {
      tiles.push_back(tile);
    }
    phases.add(phase_id, durations.size());
    intervals.add(placement.offset, end);
    work_cycles += placement.sample_duration;
    first_offset = std::min(first_offset, placement.offset);
    last_offset = std::max(last_offset, end);
  }

  // Folds in the members of `later`, which were visited after these;
  // `phase_id` maps its phase ids to ours.
  void absorb(GroupState& later, std::span<const std::uint32_t> phase_id) {
    durations.append(later.durations);
    tiles.insert(tiles.end(), later.tiles.begin(), later.tiles.end());
    phases.absorb(later.phases, phase_id, durations.size());
    intervals.absorb(later.intervals);
    work_cycles += later.work_cycles;
    first_offset = std::min(first_offset, later.first_offset);
    last_offset = std::max(last_offset, later.last_offset);
  }

  GroupSummary summary(std::string name, PhaseCounter& counter, internal::SelectionScratch& scratch,
                       std::uint64_t clock_hz) && {
    std::ranges::sort(tiles);
    const auto distinct_tiles = static_cast<std::uint64_t>(
        std::ranges::distance(tiles.begin(), std::ranges::unique(tiles).begin()));
    internal::GroupTotals totals{
        .dimensions = std::move(dimensions),
        .tile_count = distinct_tiles,
        .phase_count = phases.count(counter),
        .phase_cycles = intervals.length(),
        .work_cycles = work_cycles,
        .first_offset = first_offset,
        .last_offset = last_offset,
    };
    return internal::summarize(std::move(name), std::move(totals), durations.size(),
                               internal::order_statistics(durations, scratch), clock_hz);
  }
};

// Groups by name in first-seen order, found by a view of the name: a sample
// of an existing group costs a hash and a compare, never an allocation.
class GroupTable {
 public:
  // The group named `name`; `open` makes its state when it is new.
  template <typename Open>
  GroupState& find_or_open(std::string_view name, Open&& open) {
    const NameFingerprint print(name);
    if (last_ < names_.size() && same_name(last_, print, name)) {
      return groups_[last_];  // runs of one group skip the hash
    }
    last_ = ids_.find_or_insert(
        internal::name_hash(name, print),
        [&](std::uint32_t id) { return same_name(id, print, name); },
        [&] {
          prints_.push_back(print);
          names_.emplace_back(name);
          groups_.push_back(open());
        });
    return groups_[last_];
  }

  std::size_t size() const noexcept { return names_.size(); }
  std::string& name(std::size_t index) noexcept { return names_[index]; }
  GroupState& group(std::size_t index) noexcept { return groups_[index]; }

 private:
  bool same_name(std::size_t id, const NameFingerprint& print, std::string_view name) const {
    return prints_[id] == print && (print.covers_name() || names_[id] == name);
  }

  internal::DenseIdTable ids_;
  std::vector<NameFingerprint> prints_;  // by id
  std::vector<std::string> names_;       // by id
  std::vector<GroupState> groups_;       // by id
  std::size_t last_ = 0;
};

// A matched sample kept for listing. `visit` is its place in visiting order,
// the last tie-break, so selecting the first few gives the stable order.
struct Candidate {
  std::uint32_t tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t duration = 0;
  const CycleSample* sample = nullptr;
  std::uint64_t visit = 0;
};

bool lists_before(const Candidate& left, const Candidate& right) noexcept {
  if (left.duration != right.duration) {
    return left.duration > right.duration;
  }
  if (left.tile != right.tile) {
    return left.tile < right.tile;
  }
  if (left.offset != right.offset) {
    return left.offset < right.offset;
  }
  return left.visit < right.visit;
}

// The first `limit` candidates in listing order, kept as a heap whose top is
// the one listed last, so most samples cost one comparison.
class CandidateList {
 public:
  explicit CandidateList(std::uint64_t limit) : limit_(limit) {}

  void offer(const Candidate& candidate) {
    if (heap_.size() < limit_) {
      heap_.push_back(candidate);
      std::ranges::push_heap(heap_, lists_before);
    } else if (!heap_.empty() && lists_before(candidate, heap_.front())) {
      std::ranges::pop_heap(heap_, lists_before);
      heap_.back() = candidate;
      std::ranges::push_heap(heap_, lists_before);
    }
  }

  void absorb(const CandidateList& other) {
    for (const Candidate& candidate : other.heap_) {
      offer(candidate);
    }
  }

  std::vector<Candidate> take_in_order() && {
    std::ranges::sort_heap(heap_, lists_before);
    return std::move(heap_);
  }

 private:
  std::uint64_t limit_;
  std::vector<Candidate> heap_;
};

// Each thread writes its partial's counters for every sample; partials on
// cache lines of their own keep those writes from invalidating the lines the
// neighbouring partial's thread reads (false sharing).
constexpr std::size_t k_cache_line = 64;

// What one scan over a run of tiles found.
struct alignas(k_cache_line) Partial {
  explicit Partial(std::uint64_t sample_limit) : candidates(sample_limit) {}

  GroupTable groups;
  PhaseIndex phases;
  CandidateList candidates;
  std::uint64_t matched_sample_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t profile_span = 0;

  // Folds in a partial of tiles visited after these.
  void absorb(Partial& later) {
    std::vector<std::uint32_t> phase_id(later.phases.size());
    for (std::uint32_t id = 0; id < phase_id.size(); ++id) {
      phase_id[id] = phases.id_of(later.phases.key_of(id));
    }
    for (std::size_t index = 0; index < later.groups.size(); ++index) {
      GroupState& moved = later.groups.group(index);
      GroupState& group = groups.find_or_open(later.groups.name(index), [&moved] {
        return GroupState::opened(std::move(moved.dimensions), moved.first_offset);
      });
      group.absorb(moved, phase_id);
    }
    candidates.absorb(later.candidates);
    matched_sample_count += later.matched_sample_count;
    sample_count += later.sample_count;
    profile_span = std::max(profile_span, later.profile_span);
  }
};

constexpr std::ptrdiff_t k_prefetch_distance = 8;

void scan(std::span<const TileProfile> tiles, std::uint64_t first_visit, const Query& query,
          const TimeFrame& frame, Partial& found) {
  const bool filtered = filters_anything(query);
  std::uint64_t visit = first_visit;
  // Steps of one phase come in runs, so the id lookup is mostly skipped.
  std::uint64_t last_phase_key = 0;
  std::uint32_t last_phase_id = found.phases.id_of(last_phase_key);
  for (const TileProfile& tile : tiles) {
    found.sample_count += tile.samples.size();
    const CycleSample* const end_of_tile = tile.samples.data() + tile.samples.size();
    for (const CycleSample& sample : tile.samples) {
      // The loop does enough per sample that the hardware's own prefetch
      // falls behind; ask for a sample a few places ahead.
      if (const CycleSample* ahead = &sample + k_prefetch_distance; ahead < end_of_tile) {
        __builtin_prefetch(ahead);
        __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64);
        __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 128);
      }
      const SamplePlacement placement = internal::placement(sample, frame.shared_base, frame.crop);
      // The sample's cropped end, which is what the report span measures.
      found.profile_span =
          std::max(found.profile_span, placement.offset + placement.sample_duration);
      const std::uint64_t this_visit = visit++;
      if (placement.sample_duration == 0 ||
          (filtered && !matches_query(query, tile.physical_tile, sample, placement.offset,
                                      placement.sample_duration))) {
        continue;
      }
      ++found.matched_sample_count;
      internal::GroupNameBuffer buffer;
      const std::string_view name = internal::group_name(query, tile.physical_tile, sample, buffer);
      GroupState& group = found.groups.find_or_open(name, [&] {
        return GroupState::opened(group_key(query, tile.physical_tile, sample).dimensions,
                                  placement.offset);
      });
      if (const std::uint64_t key = phase_key(sample.step); key != last_phase_key) {
        last_phase_key = key;
        last_phase_id = found.phases.id_of(key);
      }
      group.fold(tile.physical_tile, last_phase_id, placement);
      if (query.sample_limit > 0) {
        found.candidates.offer(
            {tile.physical_tile, placement.offset, placement.sample_duration, &sample, this_visit});
      }
    }
  }
}

std::vector<GroupSummary> ordered_groups(GroupTable& groups, std::size_t phase_ids,
                                         const Query& query, std::uint64_t clock_hz) {
  std::vector<GroupSummary> summaries;
  summaries.reserve(groups.size());
  PhaseCounter phases(phase_ids);
  internal::SelectionScratch scratch;
  for (std::size_t index = 0; index < groups.size(); ++index) {
    summaries.push_back(std::move(groups.group(index))
                            .summary(std::move(groups.name(index)), phases, scratch, clock_hz));
  }
  // compare_groups is total over distinct names, so the order in which the
  // groups were found cannot show through.
  std::ranges::sort(summaries, [&query](const GroupSummary& left, const GroupSummary& right) {
    return compare_groups(query.sort_by, left, right) < 0;
  });
  if (query.limit && *query.limit < summaries.size()) {
    summaries.resize(static_cast<std::size_t>(*query.limit));
  }
  return summaries;
}

SampleRecord sample_record(const Candidate& candidate) {
  const ProfileStep& step = candidate.sample->step;
  SampleRecord record{
      .physical_tile = candidate.tile,
      .offset = candidate.offset,
      .duration = candidate.duration,
      .phase = step.phase,
      .epoch = step.epoch,
      .kind = std::string(kind_name(*candidate.sample)),
      .operation = step.operation,
      .kernel = step.kernel,
      .metadata = {},
  };
  record.metadata.reserve(step.metadata.size());
  for (const ProfileMetadata& entry : step.metadata) {
    record.metadata.push_back({entry.name, entry.value});
  }
  return record;
}

TimeFrame time_frame(const ProfileReport& report, const Query& query) noexcept {
  const std::uint32_t shared_base = cycle_origin(report);
  return {shared_base, query.shared_clock ? 0 : initial_sample_entry_span(report, shared_base)};
}

QueryReport assemble(const ProfileReport& report, const Query& query, Partial& found) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.sample_count = found.sample_count;
  result.matched_sample_count = found.matched_sample_count;
  result.profile_span_cycles = found.profile_span;
  result.profile_span_ms = cycles_to_ms(found.profile_span, report.clock_hz);
  result.at_offset = query.at_offset;
  result.groups = ordered_groups(found.groups, found.phases.size(), query, report.clock_hz);
  for (const Candidate& candidate : std::move(found.candidates).take_in_order()) {
    result.samples.push_back(sample_record(candidate));
  }
  return result;
}

// Splits the tiles into `parts` consecutive runs of about equal sample counts;
// returns the index of each run's first tile, and the end.
std::vector<std::size_t> split_tiles(std::span<const TileProfile> tiles, std::size_t parts) {
  std::uint64_t total = 0;
  for (const TileProfile& tile : tiles) {
    total += tile.samples.size();
  }
  std::vector<std::size_t> bounds{0};
  std::uint64_t seen = 0;
  for (std::size_t index = 0; index < tiles.size() && bounds.size() < parts; ++index) {
    seen += tiles[index].samples.size();
    if (seen * parts >= total * bounds.size()) {
      bounds.push_back(index + 1);
    }
  }
  bounds.push_back(tiles.size());
  return bounds;
}

}  // namespace

QueryReport query(const ProfileReport& report, const Query& query) {
  const TimeFrame frame = time_frame(report, query);
  Partial found(query.sample_limit);
  scan(report.tiles, 0, query, frame, found);
  return assemble(report, query, found);
}

QueryReport query(const ProfileReport& report, const Query& query, unsigned threads) {
  if (threads == 0) {
    threads = std::max(1U, std::thread::hardware_concurrency());
  }
  const std::span<const TileProfile> tiles = report.tiles;
  const std::vector<std::size_t> bounds = split_tiles(tiles, threads);
  const TimeFrame frame = time_frame(report, query);

  // Each run of tiles is scanned on its own, then the partials are folded in
  // visiting order: every group keeps the dimensions of its first member, and
  // candidates carry their global visiting position.
  std::vector<Partial> partials;
  partials.reserve(bounds.size() - 1);
  while (partials.size() + 1 < bounds.size()) {
    partials.emplace_back(query.sample_limit);
  }
  std::vector<std::uint64_t> first_visits(partials.size(), 0);
  for (std::size_t part = 1; part < partials.size(); ++part) {
    first_visits[part] = first_visits[part - 1];
    for (std::size_t tile = bounds[part - 1]; tile < bounds[part]; ++tile) {
      first_visits[part] += tiles[tile].samples.size();
    }
  }
  {
    std::vector<std::jthread> workers;
    for (std::size_t part = 1; part < partials.size(); ++part) {
      workers.emplace_back([&, part] {
        scan(tiles.subspan(bounds[part], bounds[part + 1] - bounds[part]), first_visits[part],
             query, frame, partials[part]);
      });
    }
    scan(tiles.subspan(0, bounds[1]), 0, query, frame, partials[0]);
  }
  for (std::size_t part = 1; part < partials.size(); ++part) {
    partials[0].absorb(partials[part]);
  }
  return assemble(report, query, partials[0]);
}

}  // namespace kadu_profile
