#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/records.hpp"
#include "query/engine/scan_totals.hpp"
#include "query/engine/time_frame.hpp"

#include <cstdint>
#include <span>

namespace kadu_profile::internal {

// Adds every sample of `tiles` to `found`: all of them to the counts and the
// span, the ones with a length after the crop that match `query` to their
// groups and, when `query` lists samples, to the candidates. The first sample
// is number `first_visit` in the report's visiting order.
void scan(std::span<const TileProfile> tiles, std::uint64_t first_visit, const Query& query,
          const TimeFrame& frame, ScanTotals& found);

}  // namespace kadu_profile::internal
