#include "kadu_profile/query.hpp"

#include "kadu_profile/group_summary.hpp"
#include "kadu_profile/timebase.hpp"
#include "query/engine/group_table.hpp"
#include "query/engine/longest_samples.hpp"
#include "query/engine/scan.hpp"
#include "query/internal/durations.hpp"
#include "query/internal/phase_membership.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

using internal::Candidate;
using internal::GroupTable;
using internal::Partial;
using internal::TimeFrame;

std::vector<GroupSummary> ordered_groups(GroupTable& groups, std::size_t phase_ids,
                                         const Query& query, std::uint64_t clock_hz) {
  std::vector<GroupSummary> summaries;
  summaries.reserve(groups.size());
  internal::PhaseCounter phases(phase_ids);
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
      .duration = candidate.sample_duration,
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
  internal::scan(report.tiles, 0, query, frame, found);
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
        internal::scan(tiles.subspan(bounds[part], bounds[part + 1] - bounds[part]),
                       first_visits[part], query, frame, partials[part]);
      });
    }
    internal::scan(tiles.subspan(0, bounds[1]), 0, query, frame, partials[0]);
  }
  for (std::size_t part = 1; part < partials.size(); ++part) {
    partials[0].absorb(partials[part]);
  }
  return assemble(report, query, partials[0]);
}

}  // namespace kadu_profile
