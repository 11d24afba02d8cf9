#include "kadu_profile/partial.hpp"

#include "query/engine/columnar_plan.hpp"
#include "query/engine/columnar_scan.hpp"
#include "query/engine/report_scan.hpp"
#include "query/engine/scan_totals.hpp"
#include "query/engine/seal.hpp"
#include "query/engine/time_frame.hpp"

#include <kadu_package/columnar_profile.hpp>

#include <algorithm>

namespace kadu_profile {
namespace {

using internal::Candidate;
using internal::ScanPlace;
using internal::ScanTotals;

// The partial of the columnar profile's tiles [first_tile, end_tile), placed by `place`.
QueryPartial columnar_partial(const ColumnarProfile& profile, const Query& query,
                              const TimeFrame& frame, std::size_t first_tile, std::size_t end_tile,
                              const ScanPlace& place) {
  const internal::ColumnarPlan plan(profile, query, frame);
  ScanTotals found(query.sample_limit);
  internal::scan_columns(plan, first_tile, end_tile, found);
  return internal::seal(found, query, frame, place, [&profile](const Candidate& candidate) {
    return kadu_package::sample_record(profile, candidate.visit);
  });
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
  end_tile = std::min(end_tile, report.tiles.size());
  first_tile = std::min(first_tile, end_tile);
  std::uint64_t first_visit = 0;
  for (std::size_t tile = 0; tile < first_tile; ++tile) {
    first_visit += report.tiles[tile].samples.size();
  }
  ScanTotals found(query.sample_limit);
  internal::scan(std::span(report.tiles).subspan(first_tile, end_tile - first_tile), first_visit,
                 query, frame, found);
  const ScanPlace place{report.clock_hz, report.tiles.size(), first_tile, end_tile, 0};
  return internal::seal(found, query, frame, place,
                        [](const Candidate& candidate) -> const CycleSample& {
                          return *candidate.sample;
                        });
}

QueryPartial query_partial(const ColumnarProfile& profile, const Query& query,
                           const TimeFrame& frame, std::size_t first_tile, std::size_t end_tile) {
  end_tile = std::min(end_tile, profile.tile_count());
  first_tile = std::min(first_tile, end_tile);
  return columnar_partial(profile, query, frame, first_tile, end_tile,
                          {profile.clock_hz, profile.tile_count(), first_tile, end_tile, 0});
}

QueryPartial query_partial(const ColumnarProfile& part, const CapturePart& place,
                           const Query& query, const TimeFrame& frame) {
  return columnar_partial(part, query, frame, 0, part.tile_count(),
                          {part.clock_hz, place.capture_tiles, place.first_tile,
                           place.first_tile + part.tile_count(), place.first_sample});
}

}  // namespace kadu_profile
