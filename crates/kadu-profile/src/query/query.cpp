#include "kadu_profile/query.hpp"

#include "internal/group_name.hpp"
#include "kadu_profile/timebase.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

// Hashes names and views of names alike, so a group is found without building
// its name as a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

// An accumulator with the member last folded in, so a run of samples from one
// tile or one phase skips the set insert.
struct GroupState {
  Accumulator accumulator;
  std::uint32_t last_tile = 0;
  std::pair<std::uint32_t, std::uint32_t> last_phase{};
};

using GroupTable = std::unordered_map<std::string, GroupState, NameHash, std::equal_to<>>;

// A matched sample kept for listing. `visit` is its position in visiting
// order, the last tie-break, so any selection gives the stable order.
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

GroupState& group_of(GroupTable& groups, const Query& query, std::uint32_t tile,
                     const CycleSample& sample, const SamplePlacement& placement) {
  internal::GroupNameBuffer buffer;
  const std::string_view name = internal::group_name(query, tile, sample, buffer);
  if (const auto found = groups.find(name); found != groups.end()) {
    return found->second;
  }
  GroupKey key = group_key(query, tile, sample);
  GroupState opened;
  opened.accumulator.dimensions = std::move(key.dimensions);
  opened.accumulator.first_offset = placement.offset;
  opened.accumulator.tiles.insert(tile);
  opened.last_tile = tile;
  opened.last_phase = {sample.step.phase, sample.step.epoch};
  opened.accumulator.phases.insert(opened.last_phase);
  return groups.emplace(std::move(key.name), std::move(opened)).first->second;
}

void fold(GroupState& group, std::uint32_t tile, const CycleSample& sample,
          const SamplePlacement& placement) {
  Accumulator& totals = group.accumulator;
  const std::uint64_t end = placement.offset + placement.sample_duration;
  totals.durations.push_back(placement.sample_duration);
  if (tile != group.last_tile) {
    totals.tiles.insert(tile);
    group.last_tile = tile;
  }
  const std::pair<std::uint32_t, std::uint32_t> phase{sample.step.phase, sample.step.epoch};
  if (phase != group.last_phase) {
    totals.phases.insert(phase);
    group.last_phase = phase;
  }
  totals.intervals.emplace_back(placement.offset, end);
  totals.work_cycles += placement.sample_duration;
  totals.first_offset = std::min(totals.first_offset, placement.offset);
  totals.last_offset = std::max(totals.last_offset, end);
}

std::vector<GroupSummary> ordered_groups(GroupTable groups, const Query& query,
                                         std::uint64_t clock_hz) {
  std::vector<GroupSummary> summaries;
  summaries.reserve(groups.size());
  while (!groups.empty()) {
    auto node = groups.extract(groups.begin());
    summaries.push_back(
        group_summary(std::move(node.key()), std::move(node.mapped().accumulator), clock_hz));
  }
  // compare_groups is total over distinct names, so the table's iteration
  // order cannot show through.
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

std::vector<SampleRecord> listed_samples(std::vector<Candidate> candidates,
                                         std::uint64_t sample_limit) {
  const std::size_t listed =
      static_cast<std::size_t>(std::min<std::uint64_t>(sample_limit, candidates.size()));
  std::ranges::partial_sort(candidates, candidates.begin() + static_cast<std::ptrdiff_t>(listed),
                            lists_before);
  std::vector<SampleRecord> records;
  records.reserve(listed);
  for (std::size_t index = 0; index < listed; ++index) {
    records.push_back(sample_record(candidates[index]));
  }
  return records;
}

}  // namespace

QueryReport query(const ProfileReport& report, const Query& query) {
  const std::uint32_t shared_base = cycle_origin(report);
  const std::uint64_t crop = query.shared_clock ? 0 : initial_sample_entry_span(report, shared_base);

  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.profile_span_cycles = profile_span(report, shared_base, crop);
  result.profile_span_ms = cycles_to_ms(result.profile_span_cycles, report.clock_hz);
  result.at_offset = query.at_offset;

  GroupTable groups;
  std::vector<Candidate> candidates;
  std::uint64_t visit = 0;
  for (const TileProfile& tile : report.tiles) {
    result.sample_count += tile.samples.size();
    for (const CycleSample& sample : tile.samples) {
      const SamplePlacement placement = place_sample(sample, shared_base, crop);
      if (placement.sample_duration == 0 ||
          !matches_query(query, tile.physical_tile, sample, placement.offset,
                         placement.sample_duration)) {
        continue;
      }
      ++result.matched_sample_count;
      fold(group_of(groups, query, tile.physical_tile, sample, placement), tile.physical_tile,
           sample, placement);
      if (query.sample_limit > 0) {
        candidates.push_back(
            {tile.physical_tile, placement.offset, placement.sample_duration, &sample, visit++});
      }
    }
  }

  result.groups = ordered_groups(std::move(groups), query, report.clock_hz);
  result.samples = listed_samples(std::move(candidates), query.sample_limit);
  return result;
}

}  // namespace kadu_profile
