/*
 * Lays a report's samples out on a grid of tiles by equal time buckets, counting one cycle at a
 * time. The frame comes first, because every later placement uses its base and crop. The window
 * then fixes the bucket width and count, and these size the result arrays. A last pass over the
 * chosen tiles filters, clips and counts each sample. The per-cell arrays share one index, row
 * times bucket count plus bucket.
 */
#include "reference/reference_timeline.hpp"

#include "reference/reference_query.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kadu_profile::reference {
namespace {

// The name of `step`'s group under `by`, spelt out here rather than taken
// from the library.
std::string group_name(GroupBy by, const ProfileStep& step) {
  switch (by) {
    case GroupBy::Kernel:
      return step.kernel.empty() ? "(no kernel)" : step.kernel;
    case GroupBy::Operation:
      return step.operation;
    case GroupBy::Phase:
      return "phase " + std::to_string(step.phase) + "/" + std::to_string(step.epoch);
    default:
      return {};
  }
}

}  // namespace

TimelineSummary timeline(const ProfileReport& report, const Query& query,
                         const TimelineRequest& request) {
  TimelineSummary summary;
  const std::uint32_t base = origin(report);
  const std::uint64_t crop = query.shared_clock ? 0 : entry_span(report, base);
  summary.frame = {base, crop};
  std::uint64_t span = 0;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      span = std::max(span, place(sample, base, crop).end);
    }
  }
  // Without a requested end, the window runs to the latest placed end of any sample, whether or
  // not it matches the query.
  const std::uint64_t window_end = request.window_end.value_or(span);
  // The narrowest power of two whose aligned buckets cover the window in
  // at most max_buckets.
  std::uint64_t width = 1;
  // For a window of 5 to 21 and max_buckets 4, widths 1, 2 and 4 need 16, 9 and 5 buckets; width 8
  // starts at 0 and needs 3, so it is taken.
  for (;; width *= 2) {
    const std::uint64_t first = request.window_start - request.window_start % width;
    if ((window_end - first + width - 1) / width <= request.max_buckets) {
      break;
    }
  }
  summary.bucket_cycles = width;
  summary.first_cycle = request.window_start - request.window_start % width;
  summary.buckets =
      static_cast<std::uint32_t>((window_end - summary.first_cycle + width - 1) / width);
  // Rounded out to whole buckets, so cycles just outside the requested window still count: 5 to 21
  // at width 8 covers 0 to 24.
  const std::uint64_t end_cycle = summary.first_cycle + summary.buckets * width;

  summary.tiles = request.tiles;
  if (summary.tiles.empty()) {
    for (std::uint32_t tile = 0; tile < report.tiles.size(); ++tile) {
      summary.tiles.push_back(tile);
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

  for (std::size_t row = 0; row < summary.tiles.size(); ++row) {
    // Samples are numbered through the whole report, so a row starts after all samples of earlier
    // tiles, even those not requested.
    std::uint64_t number = 0;
    for (std::uint32_t before = 0; before < summary.tiles[row]; ++before) {
      number += report.tiles[before].samples.size();
    }
    const TileProfile& tile = report.tiles[summary.tiles[row]];
    for (const CycleSample& sample : tile.samples) {
      const Placement placed = place(sample, base, crop);
      // Advanced before the filter, so skipped samples use up a number too.
      const std::uint64_t this_number = number++;
      if (placed.length == 0 ||
          !matches(query, tile.physical_tile, sample, placed.offset, placed.length)) {
        continue;
      }
      const std::uint64_t start = std::max(placed.offset, query.window_start.value_or(0));
      const std::uint64_t end = std::min(placed.end, query.window_end.value_or(placed.end));
      const bool grouped =
          request.group && group_name(request.group->group_by, sample.step) == request.group->name;
      const auto kind = static_cast<std::size_t>(sample.step.kind);
      // With width 8 from cycle 0, a sample over 6 to 10 gives two cycles to each of the first two
      // buckets.
      for (std::uint64_t cycle = std::max(start, summary.first_cycle);
           cycle < std::min(end, end_cycle); ++cycle) {
        const std::size_t cell = row * summary.buckets + (cycle - summary.first_cycle) / width;
        if (kind < k_timeline_kinds) {
          ++summary.kind_cycles[cell * k_timeline_kinds + kind];
        }
        if (grouped) {
          ++summary.group_cycles[cell];
        }
      }
      // A sample is counted once, where its clipped start falls; one that starts before the grid
      // adds cycles but no count.
      if (start >= summary.first_cycle && start < end_cycle) {
        const std::size_t cell = row * summary.buckets + (start - summary.first_cycle) / width;
        ++summary.sample_counts[cell];
        // The whole clipped length competes, even past the bucket's end, and a tie keeps the
        // earlier sample.
        if (end - start > summary.longest_cycles[cell]) {
          summary.longest_cycles[cell] = static_cast<std::uint32_t>(end - start);
          summary.longest_sample[cell] = this_number;
        }
      }
    }
  }
  return summary;
}

}  // namespace kadu_profile::reference
