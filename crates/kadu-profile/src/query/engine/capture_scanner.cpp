/*
 * Ties one query and time frame to a capture, held as a report or as columns, and passes tile
 * ranges to the shared scan and seal functions. Scans add to totals the caller owns and leave the
 * scanner unchanged; sealing then turns those totals into a partial. Sealing finds a candidate's
 * sample by pointer in a report, but by sample number in columns.
 */
#include "query/engine/capture_scanner.hpp"

#include "query/engine/columnar_scan.hpp"
#include "query/engine/report_scan.hpp"
#include "query/engine/seal.hpp"

#include <kadu_package/columnar_profile.hpp>

#include <span>

namespace kadu_profile::internal {

// Keeps references to the report and query, so both must outlive the scanner.
ReportScanner::ReportScanner(const ProfileReport& report, const Query& query,
                             const TimeFrame& frame)
    : report_(report), query_(query), frame_(frame) {
  // Running sums: tiles of 3, 0 and 2 samples give 0, 3, 3, 5.
  offsets_.reserve(report.tiles.size() + 1);
  offsets_.push_back(0);
  for (const TileProfile& tile : report.tiles) {
    offsets_.push_back(offsets_.back() + tile.samples.size());
  }
}

void ReportScanner::scan(ScanTotals& found, std::size_t first_tile, std::size_t end_tile) const {
  // Starting at the first tile's offset keeps sample numbers the same however the tiles are split;
  // the qualifier is needed because the member hides the free function.
  internal::scan(std::span(report_.tiles).subspan(first_tile, end_tile - first_tile),
                 offsets_[first_tile], query_, frame_, found);
}

QueryPartial ReportScanner::seal(ScanTotals& found, std::size_t first_tile,
                                 std::size_t end_tile) const {
  const ScanPlace place{report_.clock_hz, report_.tiles.size(), first_tile, end_tile, 0};
  // The explicit reference return avoids copying the sample.
  return internal::seal(
      found, query_, frame_, place,
      [](const Candidate& candidate) -> const CycleSample& { return *candidate.sample; });
}

ColumnarScanner::ColumnarScanner(const ColumnarProfile& profile, const Query& query,
                                 const TimeFrame& frame, const CapturePart& place)
    : plan_(profile, query, frame), frame_(frame), place_(place) {}

void ColumnarScanner::scan(ScanTotals& found, std::size_t first_tile, std::size_t end_tile) const {
  scan_columns(plan_, first_tile, end_tile, found);
}

void ColumnarScanner::scan_slice(ScanTotals& found, const TimeSlicing& slicing,
                                 const TimeSlice& slice) const {
  // A slice bounds time, not tiles, so every tile is visited.
  scan_columns(plan_, 0, plan_.profile().tile_count(), found, &slicing, slice);
}

QueryPartial ColumnarScanner::seal(ScanTotals& found, std::size_t first_tile,
                                   std::size_t end_tile) const {
  const ColumnarProfile& profile = plan_.profile();
  // Shifts profile tiles to capture tiles: with first_tile 100, [2, 5) becomes [102, 105).
  const ScanPlace place{profile.clock_hz, place_.capture_tiles, place_.first_tile + first_tile,
                        place_.first_tile + end_tile, place_.first_sample};
  // A candidate's visit is its sample's number in the profile until sealed.
  return internal::seal(found, plan_.query(), frame_, place,
                        [&profile](const Candidate& candidate) {
                          return kadu_package::sample_record(profile, candidate.visit);
                        });
}

}  // namespace kadu_profile::internal
