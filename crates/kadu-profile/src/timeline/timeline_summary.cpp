/*
 * Builds a timeline summary: a row per tile and a column per bucket, with power-of-two bucket
 * widths. The work is in summarise, which fixes the time frame and the window, checks the request
 * and lays out the grid before it writes to the summary; after that it sizes the arrays and lets
 * worker threads take rows and fill them. An index, when it fits, supplies the window's default
 * end and the hints that let a row skip samples. The public functions differ only in whether they
 * pass an index and in who owns the summary.
 */
#include "kadu_profile/timeline.hpp"

#include "kadu_profile/timebase.hpp"
#include "query/engine/columnar_plan.hpp"
#include "query/engine/parallel.hpp"
#include "timeline/internal/large_arrays.hpp"
#include "timeline/internal/timeline_group.hpp"
#include "timeline/internal/timeline_rows.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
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
    return problem(TimelineRule::Buckets,
                   "the bucket count " + std::to_string(request.max_buckets) +
                       " is not from 1 to " + std::to_string(k_max_timeline_buckets));
  }
  // Also reached without an explicit end: a capture with no samples spans 0 cycles, so even a
  // window from 0 is empty.
  if (request.window_start >= window_end) {
    return problem(TimelineRule::Window, "the window [" + std::to_string(request.window_start) +
                                             ", " + std::to_string(window_end) +
                                             ") holds no cycle");
  }
  if (request.tiles.size() > k_max_timeline_rows) {
    return problem(TimelineRule::Tiles,
                   "more than " + std::to_string(k_max_timeline_rows) + " rows were asked for");
  }
  // One mark per tile finds a repeated tile in a single pass. The range check comes first in the
  // loop because the tile number indexes this array.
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
  // An empty list asks for every tile, so here the row limit applies to the capture itself.
  if (request.tiles.empty() && profile.tile_count() > k_max_timeline_rows) {
    return problem(TimelineRule::Tiles, "the capture's " + std::to_string(profile.tile_count()) +
                                            " tiles are more than " +
                                            std::to_string(k_max_timeline_rows) + " rows");
  }
  // Has to be refused here, as the matcher treats any grouping other than Phase and Kernel as
  // Operation.
  if (request.group && request.group->group_by != GroupBy::Kernel &&
      request.group->group_by != GroupBy::Operation && request.group->group_by != GroupBy::Phase) {
    return problem(TimelineRule::Group, "a timeline group is a kernel, an operation or a phase");
  }
  return {};
}

// How many buckets of `width` cycles, aligned to it, cover [start, end).
std::uint64_t buckets_covering(std::uint64_t start, std::uint64_t end, std::uint64_t width) {
  // Counted from the aligned start, not from `start`: [10, 70) at width 16 begins at 0 and needs
  // 70 / 16, rounded up to 5 buckets, though its 60 cycles alone would fit in 4.
  const std::uint64_t first = start / width * width;
  const std::uint64_t cycles = end - first;
  return cycles / width + (cycles % width != 0 ? 1 : 0);
}

// The layout of the summary's buckets, or a problem when even the widest
// bucket leaves more than max_buckets (a window reaching past 2^63).
std::expected<internal::BucketGrid, TimelineProblem> grid_of(const TimelineRequest& request,
                                                             std::uint64_t window_end) {
  const std::uint64_t width =
      timeline_bucket_cycles(request.window_start, window_end, request.max_buckets);
  const std::uint64_t buckets = buckets_covering(request.window_start, window_end, width);
  if (buckets > request.max_buckets) {
    return std::unexpected(TimelineProblem{
        TimelineRule::Window, "the window [" + std::to_string(request.window_start) + ", " +
                                  std::to_string(window_end) + ") is too wide for " +
                                  std::to_string(request.max_buckets) + " buckets"});
  }
  internal::BucketGrid grid;
  // The width is a power of two, so its trailing zeros are its exponent: 16 gives a shift of 4.
  grid.shift = static_cast<unsigned>(std::countr_zero(width));
  grid.first_cycle = request.window_start / width * width;
  grid.buckets = static_cast<std::uint32_t>(buckets);
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - grid.first_cycle;
  // Compares by shifting the room down, since shifting the bucket count up could itself overflow.
  // For one bucket of 2^63 cycles starting at 2^63, the room shifts down to 0, less than 1, and
  // the end becomes the largest value.
  grid.end_cycle = (room >> grid.shift) < buckets ? std::numeric_limits<std::uint64_t>::max()
                                                  : grid.first_cycle + (buckets << grid.shift);
  return grid;
}

// Fills `summary`, with the tiles' hints from `index` when there is one that
// fits; on a problem `summary` is left as it was.
std::expected<void, TimelineProblem> summarise(const ColumnarProfile& profile, const Query& query,
                                               const TimelineRequest& request, unsigned threads,
                                               const TimelineIndex* index,
                                               TimelineSummary& summary) {
  const TimeFrame frame = query_time_frame(profile, query);
  // An index for another capture or shared base is not an error; the summary is then made by full
  // scans.
  if (index != nullptr && !index_fits(*index, profile, frame)) {
    index = nullptr;
  }
  const std::uint64_t window_end = request.window_end.value_or(
      index != nullptr ? timeline_span(*index, frame)
                       : profile_span(profile, frame.shared_base, frame.crop));
  if (auto checked = check_request(profile, request, window_end); !checked) {
    return checked;
  }
  // Relies on check_request having passed: the bucket limit is not zero and the window holds at
  // least one cycle.
  const auto grid = grid_of(request, window_end);
  if (!grid) {
    return std::unexpected(grid.error());
  }
  // The first write to the summary. The checks that can return a problem lie above this point.
  summary.frame = frame;
  summary.bucket_cycles = std::uint64_t{1} << grid->shift;
  summary.first_cycle = grid->first_cycle;
  summary.buckets = grid->buckets;
  summary.tiles = request.tiles;
  // With no list, row r is tile r.
  if (summary.tiles.empty()) {
    summary.tiles.resize(profile.tile_count());
    for (std::uint32_t tile = 0; tile < summary.tiles.size(); ++tile) {
      summary.tiles[tile] = tile;
    }
  }
  // Sized here, cleared row by row by the thread that fills the row, while
  // the row is in its cache.
  const std::size_t cells = summary.tiles.size() * summary.buckets;
  internal::size_large(summary.kind_cycles, cells * k_timeline_kinds);
  if (request.group) {
    internal::size_large(summary.group_cycles, cells);
  } else {
    // Emptied rather than zeroed, because the row filler takes an empty array to mean that there
    // is no group. A reused summary may still hold an earlier group's cells.
    summary.group_cycles.clear();
  }
  internal::size_large(summary.sample_counts, cells);
  internal::size_large(summary.longest_cycles, cells);
  internal::size_large(summary.longest_sample, cells);

  const internal::ColumnarPlan plan(profile, query, summary.frame);
  // One matcher is made before the threads start and shared by them; they only read it.
  std::optional<internal::TimelineGroupMatcher> group;
  if (request.group) {
    group.emplace(profile, *request.group);
  }
  // Rows are handed out a few at a time, so a thread slowed by other work
  // on its core leaves the rest to the others.
  constexpr std::size_t rows_per_take = 8;
  const std::size_t rows = summary.tiles.size();
  // No more than one worker for every eight rows, but at least one: 20 rows use at most 2 workers,
  // and 5 rows use 1.
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(
      internal::thread_count(threads), std::max<std::size_t>(1, rows / rows_per_take)));
  std::atomic<std::size_t> next_row{0};
  internal::on_threads(workers, [&] {
    internal::TimelineRowFiller filler(plan, group ? &*group : nullptr, *grid, summary);
    // Each fetch_add claims a separate block of rows, so no row is written by two threads. For 20
    // rows the blocks are 0 to 7, 8 to 15 and 16 to 19, the last cut short by the min below.
    for (std::size_t first = next_row.fetch_add(rows_per_take); first < rows;
         first = next_row.fetch_add(rows_per_take)) {
      for (std::size_t row = first; row < std::min(rows, first + rows_per_take); ++row) {
        const std::uint32_t tile = summary.tiles[row];
        // Comes before the tile test, so that a row the query rules out reads as empty instead of
        // keeping old cells.
        filler.clear(row);
        if (!plan.may_match_tile(profile.tiles.physical_tile[tile])) {
          continue;
        }
        std::optional<std::uint32_t> longest;
        // The hint is given only for a tile whose starts are in order, because fill uses it to
        // search by halves and to stop early. Other tiles are scanned in full.
        if (index != nullptr && index->ordered[tile] != 0) {
          longest = index->longest[tile];
        }
        filler.fill(row, tile, longest);
      }
    }
  });
  return {};
}

}  // namespace

// Doubles the width from 1 until the window fits, which gives the narrowest width that does. For
// [10, 70) and 5 buckets, width 8 needs 8 buckets and width 16 needs 5, so the answer is 16.
std::uint64_t timeline_bucket_cycles(std::uint64_t window_start, std::uint64_t window_end,
                                     std::uint32_t max_buckets) noexcept {
  for (unsigned shift = 0; shift < 63; ++shift) {
    const std::uint64_t width = std::uint64_t{1} << shift;
    if (buckets_covering(window_start, window_end, width) <= max_buckets) {
      return width;
    }
  }
  // Returned without a test of whether the window fits, which is why grid_of counts the buckets
  // again.
  return std::uint64_t{1} << 63;
}

std::expected<TimelineSummary, TimelineProblem> timeline_summary(const ColumnarProfile& profile,
                                                                 const Query& query,
                                                                 const TimelineRequest& request,
                                                                 unsigned threads) {
  TimelineSummary summary;
  if (auto filled = summarise(profile, query, request, threads, nullptr, summary); !filled) {
    return std::unexpected(filled.error());
  }
  return summary;
}

std::expected<TimelineSummary, TimelineProblem> timeline_summary(const ColumnarProfile& profile,
                                                                 const Query& query,
                                                                 const TimelineRequest& request,
                                                                 unsigned threads,
                                                                 const TimelineIndex& index) {
  TimelineSummary summary;
  if (auto filled = summarise(profile, query, request, threads, &index, summary); !filled) {
    return std::unexpected(filled.error());
  }
  return summary;
}

// Takes the caller's summary so that its arrays' memory can be reused from one call to the next.
// `index` may be null, and after a problem the summary still holds its earlier contents.
std::expected<void, TimelineProblem> timeline_summary_into(
    const ColumnarProfile& profile, const Query& query, const TimelineRequest& request,
    unsigned threads, const TimelineIndex* index, TimelineSummary& summary) {
  return summarise(profile, query, request, threads, index, summary);
}

}  // namespace kadu_profile
