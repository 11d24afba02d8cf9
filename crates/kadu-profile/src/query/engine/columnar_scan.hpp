#pragma once

// Internal to kadu_profile: not part of the public API.

#include "query/engine/columnar_plan.hpp"
#include "query/engine/scan_totals.hpp"
#include "query/engine/time_slices.hpp"

#include <cstddef>

namespace kadu_profile::internal {

// Adds every sample of tiles [first_tile, end_tile) of the plan's profile to
// `found`, as scan() does for the tiles of a report: all of them to the
// counts and the span, the ones with a length after the crop that match the
// query to their groups and, when the query lists samples, to the
// candidates. A candidate's visit is its sample number, which is its place
// in visiting order.
//
// With `slicing`, only the samples that start in `slice` of it are scanned
// (and counted, and measured for the span).
void scan_columns(const ColumnarPlan& plan, std::size_t first_tile, std::size_t end_tile,
                  ScanTotals& found, const TimeSlicing* slicing = nullptr,
                  const TimeSlice& slice = {});

}  // namespace kadu_profile::internal
