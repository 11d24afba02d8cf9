/*
 * Adds a tile's samples to one row of a summary: cycles per bucket by kind and for the group, the
 * number of samples that start in each bucket, and the longest of those. fill walks the tile's
 * pieces and credits a sample within one bucket directly; add_cycles takes the others, adding
 * their two partial ends at once and noting the whole buckets between them in whole_. settle then
 * turns those notes into cycles. A row must be cleared before it is filled, and settled before the
 * next, because whole_ does not record which row it belongs to.
 */
#include "timeline/internal/timeline_rows.hpp"

#include "timebase/internal/counter_arithmetic.hpp"

#include <algorithm>
#include <cstddef>

namespace kadu_profile::internal {
namespace {

constexpr std::size_t k_lanes = k_timeline_kinds + 1;
constexpr std::size_t k_group_lane = k_timeline_kinds;

// The first position in [begin, end) of `chunk` whose start, placed on
// `frame`, is at least `cycle`; the positions' starts must not go back.
std::size_t first_starting_from(const SampleChunk& chunk, std::size_t begin, std::size_t end,
                                const TimeFrame& frame, std::uint64_t cycle) {
  // Positions before low are known to start below `cycle`, and those from high on to start at or
  // after it. The result is `end` when no start is late enough.
  std::size_t low = begin;
  std::size_t high = end;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::uint64_t offset =
        start_offset(chunk.start_cycle[middle], frame.shared_base, frame.crop);
    if (offset < cycle) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

// The touched range starts out empty, with its first past its end, so the min and max in
// add_cycles can take it straight to the first span.
TimelineRowFiller::TimelineRowFiller(const ColumnarPlan& plan, const TimelineGroupMatcher* group,
                                     const BucketGrid& grid, TimelineSummary& summary)
    : plan_(plan),
      group_(group),
      grid_(grid),
      summary_(summary),
      whole_(k_lanes * (static_cast<std::size_t>(grid.buckets) + 1), 0),
      touched_first_(grid.buckets),
      touched_end_(0) {}

// Needed even for fresh summaries of the same size, because sizing the arrays keeps the cells they
// held. The group's cells exist only when a group was asked for.
void TimelineRowFiller::clear(std::size_t row) {
  const std::size_t first = row * grid_.buckets;
  const std::size_t end = first + grid_.buckets;
  std::fill(summary_.kind_cycles.begin() + static_cast<std::ptrdiff_t>(first * k_timeline_kinds),
            summary_.kind_cycles.begin() + static_cast<std::ptrdiff_t>(end * k_timeline_kinds), 0);
  if (!summary_.group_cycles.empty()) {
    std::fill(summary_.group_cycles.begin() + static_cast<std::ptrdiff_t>(first),
              summary_.group_cycles.begin() + static_cast<std::ptrdiff_t>(end), 0);
  }
  std::fill(summary_.sample_counts.begin() + static_cast<std::ptrdiff_t>(first),
            summary_.sample_counts.begin() + static_cast<std::ptrdiff_t>(end), 0);
  std::fill(summary_.longest_cycles.begin() + static_cast<std::ptrdiff_t>(first),
            summary_.longest_cycles.begin() + static_cast<std::ptrdiff_t>(end), 0);
  // Not 0, which could be a sample's own number.
  std::fill(summary_.longest_sample.begin() + static_cast<std::ptrdiff_t>(first),
            summary_.longest_sample.begin() + static_cast<std::ptrdiff_t>(end), k_no_sample);
}

void TimelineRowFiller::fill(std::size_t row, std::uint32_t tile,
                             std::optional<std::uint32_t> longest) {
  const ColumnarProfile& profile = plan_.profile();
  const TimeFrame& frame = plan_.frame();
  const std::size_t row_cell = row * grid_.buckets;
  // The cycles a sample must reach to count: the buckets, within the
  // query's window.
  std::uint64_t reach_from = grid_.first_cycle;
  std::uint64_t reach_to = grid_.end_cycle;
  if (plan_.windowed()) {
    reach_from = std::max(reach_from, plan_.query().window_start.value_or(0));
    reach_to = std::min(reach_to, plan_.query().window_end.value_or(reach_to));
  }
  const bool filters = plan_.filters_samples();
  const bool windowed = plan_.windowed();
  const TimelineGroupMatcher* const group = group_;
  const std::uint64_t first_cycle = grid_.first_cycle;
  const std::uint64_t end_cycle = grid_.end_cycle;
  const unsigned shift = grid_.shift;
  // This row's cells, read and written through locals so that the compiler
  // need not reload them after every store.
  std::uint64_t* const kinds = summary_.kind_cycles.data() + row_cell * k_timeline_kinds;
  std::uint32_t* const counts = summary_.sample_counts.data() + row_cell;
  std::uint32_t* const longest_cycles = summary_.longest_cycles.data() + row_cell;
  std::uint64_t* const longest_sample = summary_.longest_sample.data() + row_cell;
  // A return in the callback ends only the current piece; this flag makes the tile's remaining
  // pieces return at once.
  bool past_reach = false;
  kadu_package::for_each_tile_segment(
      profile, tile, tile + 1, [&](const kadu_package::TileSegment& segment) {
        if (past_reach || segment.begin == segment.end) {
          return;
        }
        const SampleChunk& chunk = *segment.chunk;
        std::size_t begin = segment.begin;
        if (longest) {
          // A sample that starts more than `longest` before reach_from ends before it. With
          // reach_from 1000 and longest 200, the search goes to the first start at 800 or later;
          // near zero the subtraction stops at 0.
          begin = first_starting_from(chunk, segment.begin, segment.end, frame,
                                      saturating_sub(reach_from, *longest));
        }
        const std::uint32_t* const starts = chunk.start_cycle.data();
        const std::uint32_t* const ends = chunk.end_cycle.data();
        const ProfileStepKind* const kind_codes = chunk.kind.data();
        for (std::size_t position = begin; position < segment.end; ++position) {
          SamplePlacement placement =
              place_sample(starts[position], ends[position], frame.shared_base, frame.crop);
          // Tested before the filters and the clipping: as the starts do not go back, whatever
          // follows is out of reach too, whether or not this sample matches.
          if (longest && placement.offset >= reach_to) {
            past_reach = true;
            return;
          }
          // Samples with no cycles are not even counted. The filters see the whole placement, so
          // clipping to the window has to wait until after them.
          if (placement.sample_duration == 0 ||
              (filters && !plan_.matches(chunk, position, placement))) {
            continue;
          }
          if (windowed) {
            placement = plan_.clipped(placement);
          }
          const std::uint64_t start = placement.offset;
          const std::uint64_t end = start + placement.sample_duration;
          // Ends are exclusive, so a sample that ends exactly at first_cycle lies outside the
          // buckets.
          if (start >= end_cycle || end <= first_cycle) {
            continue;
          }
          const bool grouped = group != nullptr && group->matches(chunk, position);
          const auto kind = static_cast<std::size_t>(kind_codes[position]);
          const std::uint64_t from = std::max(start, first_cycle);
          const std::uint64_t to = std::min(end, end_cycle);
          const std::size_t bucket = (from - first_cycle) >> shift;
          // The last cycle covered is to - 1. With first_cycle 0 and 16-cycle buckets, [16, 32)
          // has 31 >> 4 = 1 and stays in bucket 1, where 32 >> 4 would wrongly give 2. An unknown
          // kind takes the other branch, which checks it before indexing.
          if (bucket == ((to - 1 - first_cycle) >> shift) && kind < k_timeline_kinds) {
            // Most samples lie in one bucket.
            kinds[bucket * k_timeline_kinds + kind] += to - from;
            if (grouped) {
              summary_.group_cycles[row_cell + bucket] += to - from;
            }
          } else {
            add_cycles(row_cell, from, to, kind, grouped);
          }
          // A sample already running at first_cycle adds its cycles but is not counted. Under a
          // window the start and length used here are the clipped ones.
          if (start >= first_cycle) {
            ++counts[bucket];
            // Strictly greater, so of equally long samples the first one scanned is kept.
            if (placement.sample_duration > longest_cycles[bucket]) {
              longest_cycles[bucket] = placement.sample_duration;
              longest_sample[bucket] = chunk.first_sample + position;
            }
          }
        }
      });
  settle(row_cell);
}

// Expects a non-empty range within the grid. With first_cycle 0 and 16-cycle buckets, [10, 70)
// runs from bucket 0 to 4: 6 cycles go to bucket 0, 6 to bucket 4, and buckets 1 to 3 are noted as
// whole, 48 more, making 60.
void TimelineRowFiller::add_cycles(std::size_t row_cell, std::uint64_t from, std::uint64_t to,
                                   std::size_t kind, bool grouped) {
  const std::size_t first = (from - grid_.first_cycle) >> grid_.shift;
  const std::size_t last = (to - 1 - grid_.first_cycle) >> grid_.shift;
  // A kind code outside the four kinds (only a hand-made profile holds one)
  // counts toward no kind, but still toward the group.
  const bool kinded = kind < k_timeline_kinds;
  std::uint64_t* const kinds = summary_.kind_cycles.data();
  std::uint64_t* const groups = summary_.group_cycles.data();
  const auto add = [&](std::size_t bucket, std::uint64_t cycles) {
    if (kinded) {
      kinds[(row_cell + bucket) * k_timeline_kinds + kind] += cycles;
    }
    if (grouped) {
      groups[row_cell + bucket] += cycles;
    }
  };
  if (first == last) {
    add(first, to - from);
    return;
  }
  add(first, grid_.first_cycle + ((first + 1) << grid_.shift) - from);
  add(last, to - (grid_.first_cycle + (last << grid_.shift)));
  if (last > first + 1) {
    const std::size_t stride = static_cast<std::size_t>(grid_.buckets) + 1;
    if (kinded) {
      // Plus one where the whole buckets begin and minus one just after them, so the cost does not
      // grow with the length of the sample.
      ++whole_[kind * stride + first + 1];
      --whole_[kind * stride + last];
    }
    if (grouped) {
      ++whole_[k_group_lane * stride + first + 1];
      --whole_[k_group_lane * stride + last];
    }
    touched_first_ = std::min(touched_first_, first + 1);
    // Reaches one past `last` so that settle also visits, and zeroes, the minus one stored there.
    touched_end_ = std::max(touched_end_, last + 1);
  }
}

// A running sum over each lane gives the number of samples covering a bucket whole. For [10, 70)
// above it is 1 in buckets 1 to 3 and back to 0 at bucket 4, so each of the three gains 16 cycles.
void TimelineRowFiller::settle(std::size_t row_cell) {
  if (touched_first_ >= touched_end_) {
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(grid_.buckets) + 1;
  const std::uint64_t width = std::uint64_t{1} << grid_.shift;
  for (std::size_t lane = 0; lane < k_lanes; ++lane) {
    std::int64_t* const counts = whole_.data() + lane * stride;
    std::int64_t covering = 0;
    for (std::size_t bucket = touched_first_; bucket < touched_end_; ++bucket) {
      covering += counts[bucket];
      // Zeroed as it is read, which leaves the scratch ready for the next row without a pass over
      // the whole array.
      counts[bucket] = 0;
      if (covering == 0) {
        continue;
      }
      const std::uint64_t cycles = static_cast<std::uint64_t>(covering) * width;
      // Without a group this lane holds only zeros, so the empty group_cycles is not indexed.
      if (lane == k_group_lane) {
        summary_.group_cycles[row_cell + bucket] += cycles;
      } else {
        summary_.kind_cycles[(row_cell + bucket) * k_timeline_kinds + lane] += cycles;
      }
    }
  }
  touched_first_ = grid_.buckets;
  touched_end_ = 0;
}

}  // namespace kadu_profile::internal
