#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/records.hpp"
#include "query/engine/columnar_plan.hpp"
#include "query/engine/scan_totals.hpp"
#include "query/engine/time_slices.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kadu_profile::internal {

// Scans runs of tiles of one report under one query into totals, and seals
// totals of consecutive tiles into their partial. Only read once built, so
// one scanner serves every thread.
class ReportScanner {
 public:
  ReportScanner(const ProfileReport& report, const Query& query, const TimeFrame& frame);

  // Adds tiles [first_tile, end_tile) to `found`.
  void scan(ScanTotals& found, std::size_t first_tile, std::size_t end_tile) const;
  // The partial of `found`, which holds exactly tiles [first_tile, end_tile).
  [[nodiscard]] QueryPartial seal(ScanTotals& found, std::size_t first_tile,
                                  std::size_t end_tile) const;

  // Tile `t` holds samples [offsets[t], offsets[t + 1]) in visiting order.
  [[nodiscard]] const std::vector<std::uint64_t>& tile_offsets() const noexcept { return offsets_; }

 private:
  const ProfileReport& report_;
  const Query& query_;
  TimeFrame frame_;
  std::vector<std::uint64_t> offsets_;
};

// The same over a columnar profile that holds tiles [place.first_tile, ...)
// of a capture, its sample 0 being the capture's sample place.first_sample.
class ColumnarScanner {
 public:
  ColumnarScanner(const ColumnarProfile& profile, const Query& query, const TimeFrame& frame,
                  const CapturePart& place);

  // Tiles are numbered in the profile, from 0.
  void scan(ScanTotals& found, std::size_t first_tile, std::size_t end_tile) const;
  // Adds the samples of every tile that start in `slice` of `slicing`.
  void scan_slice(ScanTotals& found, const TimeSlicing& slicing, const TimeSlice& slice) const;
  [[nodiscard]] const ColumnarProfile& profile() const noexcept { return plan_.profile(); }
  [[nodiscard]] const TimeFrame& frame() const noexcept { return frame_; }
  [[nodiscard]] QueryPartial seal(ScanTotals& found, std::size_t first_tile,
                                  std::size_t end_tile) const;

 private:
  ColumnarPlan plan_;
  TimeFrame frame_;
  CapturePart place_;
};

}  // namespace kadu_profile::internal
