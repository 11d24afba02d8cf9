#include "kadu_profile/timeline.hpp"

#include "kadu_profile/timebase.hpp"
#include "query/engine/columnar_plan.hpp"
#include "query/internal/group_name.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kadu_profile {
namespace {

std::expected<void, TimelineProblem> problem(TimelineRule rule, std::string message) {
  return std::unexpected(TimelineProblem{rule, std::move(message)});
}

std::expected<void, TimelineProblem> check_request(const ColumnarProfile& profile,
                                                   const TimelineRequest& request,
                                                   std::uint64_t window_end) {
  if (request.max_buckets == 0 || request.max_buckets > k_max_timeline_buckets) {
    return problem(TimelineRule::Buckets, "the bucket count " +
                                              std::to_string(request.max_buckets) +
                                              " is not from 1 to " +
                                              std::to_string(k_max_timeline_buckets));
  }
  if (request.window_start >= window_end) {
    return problem(TimelineRule::Window, "the window [" + std::to_string(request.window_start) +
                                             ", " + std::to_string(window_end) +
                                             ") holds no cycle");
  }
  if (request.tiles.size() > k_max_timeline_rows) {
    return problem(TimelineRule::Tiles, "more than " + std::to_string(k_max_timeline_rows) +
                                            " rows were asked for");
  }
  std::vector<std::uint8_t> seen(profile.tile_count(), 0);
  for (const std::uint32_t tile : request.tiles) {
    if (tile >= profile.tile_count()) {
      return problem(TimelineRule::Tiles, "tile " + std::to_string(tile) +
                                              " is not in the capture of " +
                                              std::to_string(profile.tile_count()) + " tiles");
    }
    if (seen[tile] != 0) {
      return problem(TimelineRule::Tiles, "tile " + std::to_string(tile) + " is asked for twice");
    }
    seen[tile] = 1;
  }
  if (request.group && request.group->group_by != GroupBy::Kernel &&
      request.group->group_by != GroupBy::Operation && request.group->group_by != GroupBy::Phase) {
    return problem(TimelineRule::Group, "a timeline group is a kernel, an operation or a phase");
  }
  return {};
}

// Whether the sample at `position` of `chunk` is of the request's group.
bool in_group(const ColumnarProfile& profile, const TimelineGroup& group, const SampleChunk& chunk,
              std::size_t position) {
  switch (group.group_by) {
    case GroupBy::Kernel:
      return internal::kernel_group_name(profile.texts[chunk.kernel[position]]) == group.name;
    case GroupBy::Operation:
      return profile.texts[chunk.operation[position]] == group.name;
    case GroupBy::Phase: {
      internal::GroupNameBuffer buffer;
      return internal::phase_group_name(chunk.phase[position], chunk.epoch[position], buffer) ==
             group.name;
    }
    default:
      return false;
  }
}

}  // namespace

std::uint64_t timeline_bucket_cycles(std::uint64_t window_start, std::uint64_t window_end,
                                     std::uint32_t max_buckets) noexcept {
  for (unsigned shift = 0; shift < 63; ++shift) {
    const std::uint64_t width = std::uint64_t{1} << shift;
    const std::uint64_t first = window_start / width * width;
    const std::uint64_t count = (window_end - first + width - 1) / width;
    if (count <= max_buckets) {
      return width;
    }
  }
  return std::uint64_t{1} << 63;
}

std::expected<TimelineSummary, TimelineProblem> timeline_summary(const ColumnarProfile& profile,
                                                                 const Query& query,
                                                                 const TimelineRequest& request,
                                                                 unsigned /*threads*/) {
  TimelineSummary summary;
  summary.frame = query_time_frame(profile, query);
  const std::uint64_t window_end =
      request.window_end.value_or(profile_span(profile, summary.frame.shared_base, summary.frame.crop));
  if (auto checked = check_request(profile, request, window_end); !checked) {
    return std::unexpected(checked.error());
  }
  summary.bucket_cycles =
      timeline_bucket_cycles(request.window_start, window_end, request.max_buckets);
  summary.first_cycle = request.window_start / summary.bucket_cycles * summary.bucket_cycles;
  summary.buckets = static_cast<std::uint32_t>(
      (window_end - summary.first_cycle + summary.bucket_cycles - 1) / summary.bucket_cycles);
  summary.tiles = request.tiles;
  if (summary.tiles.empty()) {
    summary.tiles.resize(profile.tile_count());
    for (std::uint32_t tile = 0; tile < summary.tiles.size(); ++tile) {
      summary.tiles[tile] = tile;
    }
  }
  const std::size_t cells = summary.tiles.size() * summary.buckets;
  summary.kind_cycles.assign(cells * k_timeline_kinds, 0);
  if (request.group) {
    summary.group_cycles.assign(cells, 0);
  }
  summary.sample_counts.assign(cells, 0);
  summary.longest_cycles.assign(cells, 0);
  summary.longest_sample.assign(cells, k_no_sample);

  const internal::ColumnarPlan plan(profile, query, summary.frame);
  const std::uint64_t end_cycle = summary.first_cycle + summary.buckets * summary.bucket_cycles;
  for (std::size_t row = 0; row < summary.tiles.size(); ++row) {
    const std::uint32_t tile = summary.tiles[row];
    if (!plan.may_match_tile(profile.tiles.physical_tile[tile])) {
      continue;
    }
    const std::size_t row_cell = row * summary.buckets;
    kadu_package::for_each_tile_segment(profile, tile, tile + 1, [&](const kadu_package::TileSegment& segment) {
      for (std::size_t position = segment.begin; position < segment.end; ++position) {
        const SampleChunk& chunk = *segment.chunk;
        SamplePlacement placement =
            place_sample(chunk.start_cycle[position], chunk.end_cycle[position],
                         summary.frame.shared_base, summary.frame.crop);
        if (placement.sample_duration == 0 || !plan.matches(chunk, position, placement)) {
          continue;
        }
        if (plan.windowed()) {
          placement = plan.clipped(placement);
        }
        const std::uint64_t start = placement.offset;
        const std::uint64_t end = start + placement.sample_duration;
        const bool grouped = request.group && in_group(profile, *request.group, chunk, position);
        const auto kind = static_cast<std::size_t>(chunk.kind[position]);
        if (start >= summary.first_cycle && start < end_cycle) {
          const std::size_t cell = row_cell + (start - summary.first_cycle) / summary.bucket_cycles;
          ++summary.sample_counts[cell];
          if (placement.sample_duration > summary.longest_cycles[cell]) {
            summary.longest_cycles[cell] = placement.sample_duration;
            summary.longest_sample[cell] = chunk.first_sample + position;
          }
        }
        const std::uint64_t from = std::max(start, summary.first_cycle);
        const std::uint64_t to = std::min(end, end_cycle);
        for (std::uint64_t cycle = from; cycle < to;) {
          const std::uint64_t bucket = (cycle - summary.first_cycle) / summary.bucket_cycles;
          const std::uint64_t bucket_end = summary.first_cycle + (bucket + 1) * summary.bucket_cycles;
          const std::uint64_t stop = std::min(to, bucket_end);
          const std::size_t cell = row_cell + bucket;
          summary.kind_cycles[cell * k_timeline_kinds + kind] += stop - cycle;
          if (grouped) {
            summary.group_cycles[cell] += stop - cycle;
          }
          cycle = stop;
        }
      }
    });
  }
  return summary;
}

}  // namespace kadu_profile
