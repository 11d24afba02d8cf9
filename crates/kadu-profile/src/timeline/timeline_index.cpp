/*
 * Gathers per-tile facts that let a later summary skip samples: whether the tile's starts are in
 * order, its longest sample and its latest end. They are measured from the shared base without the
 * crop, so one index serves any crop on the same base. build_timeline_index fills it on several
 * threads, index_fits decides whether it belongs to a capture and frame, and timeline_span reads
 * the capture's length from it; that answer only means something for an index that fits.
 */
#include "kadu_profile/timeline.hpp"

#include "query/engine/parallel.hpp"
#include "timebase/internal/counter_arithmetic.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace kadu_profile {
namespace {

// Fills tile `tile`'s entries of `index`.
void index_tile(const ColumnarProfile& profile, std::uint32_t shared_base, std::size_t tile,
                TimelineIndex& index) {
  bool ordered = true;
  std::uint32_t longest = 0;
  std::uint64_t latest_end = 0;
  // Kept outside the callback, so order is also checked from one piece of the tile to the next.
  std::uint64_t previous = 0;
  kadu_package::for_each_tile_segment(
      profile, tile, tile + 1, [&](const kadu_package::TileSegment& segment) {
        for (std::size_t position = segment.begin; position < segment.end; ++position) {
          const std::uint32_t start = segment.chunk->start_cycle[position];
          const std::uint64_t offset = internal::forward_distance(shared_base, start);
          const std::uint32_t length =
              internal::duration(start, segment.chunk->end_cycle[position]);
          ordered = ordered && offset >= previous;
          previous = offset;
          longest = std::max(longest, length);
          // Tracked apart from the order, as the last sample to start need not end last: [0, 100)
          // followed by [10, 20) ends at 100.
          latest_end = std::max(latest_end, offset + length);
        }
      });
  index.ordered[tile] = ordered ? 1 : 0;
  index.longest[tile] = longest;
  index.latest_end[tile] = latest_end;
}

// TimelineIndex::fingerprint of `profile`: one visit per piece of a tile,
// never a pass over the samples.
std::uint64_t fingerprint_of(const ColumnarProfile& profile) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto mix = [&hash](std::uint64_t value) { hash = (hash ^ value) * 0x100000001b3ULL; };
  // No piece has this tile number, so the first non-empty piece always counts as a new tile.
  std::size_t last_tile = profile.tile_count();
  kadu_package::for_each_tile_segment(profile, 0, profile.tile_count(),
                                      [&](const kadu_package::TileSegment& segment) {
                                        if (segment.begin == segment.end) {
                                          return;
                                        }
                                        if (segment.tile != last_tile) {
                                          mix(segment.chunk->start_cycle[segment.begin]);
                                          last_tile = segment.tile;
                                        }
                                        // Of each piece only its last end and the sample number
                                        // after it are mixed in, plus the tile's first start.
                                        // Values between these do not affect the hash.
                                        mix(segment.chunk->end_cycle[segment.end - 1]);
                                        mix(segment.chunk->first_sample + segment.end);
                                      });
  return hash;
}

}  // namespace

TimelineIndex build_timeline_index(const ColumnarProfile& profile, const TimeFrame& frame,
                                   unsigned threads) {
  TimelineIndex index;
  index.shared_base = frame.shared_base;
  index.samples = profile.sample_count();
  index.fingerprint = fingerprint_of(profile);
  const std::size_t tiles = profile.tile_count();
  index.ordered.assign(tiles, 1);
  index.longest.assign(tiles, 0);
  index.latest_end.assign(tiles, 0);
  if (tiles == 0) {
    return index;
  }
  const unsigned workers = internal::thread_count(threads);
  const std::vector<std::size_t> bounds = internal::split_tiles(
      profile.tiles.offsets, std::size_t{workers} * internal::k_runs_per_thread);
  std::atomic<std::size_t> next_run{0};
  internal::on_threads(workers, [&] {
    // The bounds are the edges of the runs, one more than there are runs: {0, 5, 9} means tiles 0
    // to 4 and 5 to 8. The atomic counter gives each run to one worker, so no two write the same
    // tile's entries.
    for (std::size_t run = next_run++; run + 1 < bounds.size(); run = next_run++) {
      for (std::size_t tile = bounds[run]; tile < bounds[run + 1]; ++tile) {
        index_tile(profile, frame.shared_base, tile, index);
      }
    }
  });
  return index;
}

// The fingerprint stands last because it walks the capture's pieces, which is skipped when a
// cheaper comparison fails. The crop is not compared, as the index does not depend on it.
bool index_fits(const TimelineIndex& index, const ColumnarProfile& profile,
                const TimeFrame& frame) noexcept {
  const std::size_t tiles = profile.tile_count();
  return index.shared_base == frame.shared_base && index.samples == profile.sample_count() &&
         index.ordered.size() == tiles && index.longest.size() == tiles &&
         index.latest_end.size() == tiles && index.fingerprint == fingerprint_of(profile);
}

std::uint64_t timeline_span(const TimelineIndex& index, const TimeFrame& frame) noexcept {
  // Every cropped end is the uncropped one less the crop, saturating, so the
  // latest of them is the latest uncropped end less the crop.
  const auto latest = std::ranges::max_element(index.latest_end);
  // Latest ends of 900 and 1200 with a crop of 300 give 900; an index without tiles gives 0.
  return latest == index.latest_end.end() ? 0 : internal::saturating_sub(*latest, frame.crop);
}

}  // namespace kadu_profile
