#include "query/engine/time_slices.hpp"

#include "query/engine/parallel.hpp"
#include "timebase/internal/counter_arithmetic.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace kadu_profile::internal {

namespace {

// Where the sample numbered `sample` of `profile` starts, placed by `frame`.
std::uint64_t sample_start(const ColumnarProfile& profile, const TimeFrame& frame,
                           std::uint64_t sample) {
  const auto chunk = std::ranges::upper_bound(profile.chunks, sample, {},
                                              &kadu_package::SampleChunk::first_sample) -
                     1;
  const std::uint32_t start = chunk->start_cycle[sample - chunk->first_sample];
  return start_offset(start, frame.shared_base, frame.crop);
}

// Where slices of about equal samples meet: for each of the `slices` - 1
// fractions, the median over tiles of where the sample at that fraction of
// each tile starts. A look at a few samples a tile, not a pass.
std::vector<std::uint64_t> balanced_bounds(const ColumnarProfile& profile, const TimeFrame& frame,
                                           std::size_t slices) {
  std::vector<std::uint64_t> bounds;
  std::vector<std::uint64_t> starts;
  for (std::size_t fraction = 1; fraction < slices; ++fraction) {
    starts.clear();
    for (std::size_t tile = 0; tile < profile.tile_count(); ++tile) {
      const std::uint64_t first = profile.tiles.first_sample(tile);
      const std::uint64_t count = profile.tiles.end_sample(tile) - first;
      if (count > 0) {
        starts.push_back(sample_start(profile, frame, first + count * fraction / slices));
      }
    }
    if (starts.empty()) {
      bounds.push_back(0);
      continue;
    }
    const auto middle = starts.begin() + static_cast<std::ptrdiff_t>(starts.size() / 2);
    std::ranges::nth_element(starts, middle);
    // Bounds ascend, as slices must; equal ones leave a slice empty.
    bounds.push_back(std::max(*middle, bounds.empty() ? 0 : bounds.back()));
  }
  return bounds;
}

// Finds, for tiles [first_tile, end_tile), where each starts the samples of
// each slice after the first (`bounds`, ascending), into `cuts`: one pass
// over the starts, which also checks that the tile's samples start in order
// (each start's distance from the shared base at least the one before, so
// that their offsets, which the crop only saturates, ascend too). A tile out
// of order goes whole to the first slice.
void cut_tiles(const ColumnarProfile& profile, const TimeFrame& frame,
               std::span<const std::uint64_t> bounds, std::size_t first_tile, std::size_t end_tile,
               std::span<std::uint64_t> cuts) {
  const std::size_t stride = bounds.size() + 2;
  const std::uint32_t base = frame.shared_base;
  std::size_t tile = end_tile;
  std::uint32_t previous = 0;
  bool ordered = true;
  const auto finish_tile = [&] {
    if (tile == end_tile) {
      return;
    }
    std::uint64_t* const tile_cuts = cuts.data() + tile * stride;
    if (!ordered) {
      std::fill(tile_cuts + 1, tile_cuts + stride, profile.tiles.end_sample(tile));
    }
    // Cuts that never fall back make the slices share the tile's samples
    // out exactly once, whatever the times: answers depend on nothing else,
    // as partials of any parts of the samples merge to the same.
    for (std::size_t cut = 1; cut < stride; ++cut) {
      tile_cuts[cut] = std::max(tile_cuts[cut], tile_cuts[cut - 1]);
    }
  };
  kadu_package::for_each_tile_segment(
      profile, first_tile, end_tile, [&](const kadu_package::TileSegment& segment) {
        std::uint64_t* const tile_cuts = cuts.data() + segment.tile * stride;
        if (segment.tile != tile) {
          finish_tile();
          tile = segment.tile;
          ordered = true;
          const std::uint64_t first = profile.tiles.first_sample(tile);
          const std::uint64_t end = profile.tiles.end_sample(tile);
          tile_cuts[0] = first;
          std::fill(tile_cuts + 1, tile_cuts + stride, end);
        }
        if (segment.begin == segment.end) {
          return;
        }
        const std::uint32_t* const starts = segment.chunk->start_cycle.data();
        // A plain loop over neighbours, with no branch, that runs on vectors.
        std::uint32_t falls = 0;
        for (std::size_t position = segment.begin + 1; position < segment.end; ++position) {
          falls |=
              static_cast<std::uint32_t>(starts[position] - base < starts[position - 1] - base);
        }
        const bool first_piece = tile_cuts[0] == segment.chunk->first_sample + segment.begin;
        const bool follows = first_piece || starts[segment.begin] - base >= previous;
        ordered = ordered && falls == 0 && follows;
        previous = starts[segment.end - 1] - base;
        if (!ordered) {
          return;
        }
        const auto offset_at = [&](std::size_t position) {
          return start_offset(starts[position], base, frame.crop);
        };
        for (std::size_t cut = 0; cut < bounds.size(); ++cut) {
          if (tile_cuts[cut + 1] != profile.tiles.end_sample(tile)) {
            continue;  // found in an earlier piece of the tile
          }
          std::size_t low = segment.begin;
          std::size_t high = segment.end;
          while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (offset_at(middle) < bounds[cut]) {
              low = middle + 1;
            } else {
              high = middle;
            }
          }
          if (low < segment.end) {
            tile_cuts[cut + 1] = segment.chunk->first_sample + low;
          }
        }
      });
  finish_tile();
}

}  // namespace

TimeSlicing::TimeSlicing(const ColumnarProfile& profile, const TimeFrame& frame, std::size_t slices,
                         unsigned threads)
    : slices_(std::max<std::size_t>(slices, 1)) {
  const std::size_t tiles = profile.tile_count();
  cuts_.assign(tiles * (slices_ + 1), 0);
  // The first slice begins at 0 and the last is open, so every sample, even
  // one of a tile out of order, starts in some slice.
  const std::vector<std::uint64_t> bounds = balanced_bounds(profile, frame, slices_);
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, tiles));
  for_each_index(parts, threads, [&](std::size_t part) {
    cut_tiles(profile, frame, bounds, tiles * part / parts, tiles * (part + 1) / parts, cuts_);
  });
}

}  // namespace kadu_profile::internal
