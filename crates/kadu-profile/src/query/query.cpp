#include "kadu_profile/query.hpp"

#include "kadu_profile/partial.hpp"
#include "query/engine/parallel.hpp"

#include <span>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

// Tile `t` of `report` holds samples [offsets[t], offsets[t + 1]) in visiting order.
std::vector<std::uint64_t> tile_offsets(std::span<const TileProfile> tiles) {
  std::vector<std::uint64_t> offsets{0};
  offsets.reserve(tiles.size() + 1);
  for (const TileProfile& tile : tiles) {
    offsets.push_back(offsets.back() + tile.samples.size());
  }
  return offsets;
}

// The report of `capture` on up to `threads` threads, each making the
// partials of runs of tiles with about equal sample counts.
template <typename Capture>
QueryReport threaded_query(const Capture& capture, std::span<const std::uint64_t> offsets,
                           const Query& query, unsigned threads) {
  threads = internal::thread_count(threads);
  const std::vector<std::size_t> bounds =
      internal::split_tiles(offsets, threads * internal::k_runs_per_thread);
  const TimeFrame frame = query_time_frame(capture, query);
  std::vector<QueryPartial> partials =
      internal::partials_of_runs(bounds, threads, [&](std::size_t first, std::size_t end) {
        return query_partial(capture, query, frame, first, end);
      });
  return finish_query(internal::merged_in_pairs(std::move(partials), threads), threads).value();
}

template <typename Capture>
QueryReport whole_query(const Capture& capture, std::size_t tiles, const Query& query) {
  return finish_query(query_partial(capture, query, query_time_frame(capture, query), 0, tiles))
      .value();
}

}  // namespace

QueryReport query(const ProfileReport& report, const Query& query) {
  return whole_query(report, report.tiles.size(), query);
}

QueryReport query(const ProfileReport& report, const Query& query, unsigned threads) {
  return threaded_query(report, tile_offsets(report.tiles), query, threads);
}

QueryReport query(const ColumnarProfile& profile, const Query& query) {
  return whole_query(profile, profile.tile_count(), query);
}

QueryReport query(const ColumnarProfile& profile, const Query& query, unsigned threads) {
  return threaded_query(profile, profile.tiles.offsets, query, threads);
}

}  // namespace kadu_profile
