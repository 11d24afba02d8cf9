/*
 * Builds the QueryPartial of one profile, whether given as a report, as columns or as one part of
 * a capture. Each query_partial overload wraps its input in a scanner, and range_partial then cuts
 * the tile range, scans it into fresh ScanTotals and seals them into the result. The caller passes
 * the TimeFrame in, so partials of separate tile ranges can be placed on one common frame.
 */
#include "kadu_profile/partial.hpp"

#include "query/engine/capture_scanner.hpp"
#include "query/engine/scan_totals.hpp"
#include "query/engine/time_frame.hpp"

#include <algorithm>

namespace kadu_profile {
namespace {

// The partial of tiles [first_tile, end_tile) that `scanner` reaches, cut to
// the `tiles` it has.
template <typename Scanner>
QueryPartial range_partial(const Scanner& scanner, const Query& query, std::size_t tiles,
                           std::size_t first_tile, std::size_t end_tile) {
  // The end is cut first because the start is then cut to it, which leaves first_tile <= end_tile
  // <= tiles. With 10 tiles, a request for [12, 20) becomes the empty range [10, 10).
  end_tile = std::min(end_tile, tiles);
  first_tile = std::min(first_tile, end_tile);
  internal::ScanTotals found(query.sample_limit);
  scanner.scan(found, first_tile, end_tile);
  return scanner.seal(found, first_tile, end_tile);
}

}  // namespace

TimeFrame query_time_frame(const ProfileReport& report, const Query& query) noexcept {
  return internal::time_frame(report, query);
}

TimeFrame query_time_frame(const ColumnarProfile& profile, const Query& query) noexcept {
  return internal::time_frame(profile, query);
}

TimeFrame query_time_frame(std::span<const std::uint32_t> first_readings,
                           const Query& query) noexcept {
  return internal::time_frame(first_readings, query);
}

QueryPartial query_partial(const ProfileReport& report, const Query& query, const TimeFrame& frame,
                           std::size_t first_tile, std::size_t end_tile) {
  return range_partial(internal::ReportScanner(report, query, frame), query, report.tiles.size(),
                       first_tile, end_tile);
}

QueryPartial query_partial(const ColumnarProfile& profile, const Query& query,
                           const TimeFrame& frame, std::size_t first_tile, std::size_t end_tile) {
  const internal::ColumnarScanner scanner(profile, query, frame, {profile.tile_count(), 0, 0, {}});
  return range_partial(scanner, query, profile.tile_count(), first_tile, end_tile);
}

QueryPartial query_partial(const ColumnarProfile& part, const CapturePart& place,
                           const Query& query, const TimeFrame& frame) {
  const internal::ColumnarScanner scanner(part, query, frame, place);
  // The range spans all of the part's own tiles, counted from 0.
  QueryPartial partial = range_partial(scanner, query, part.tile_count(), 0, part.tile_count());
  partial.capture_id = place.capture_id;
  return partial;
}

}  // namespace kadu_profile
