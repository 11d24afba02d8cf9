#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/query_report.hpp"
#include "kadu_profile/records.hpp"
#include "statistics/internal/order_statistics.hpp"

#include <cstdint>
#include <string>

namespace kadu_profile::internal {

// A group's totals other than its member durations.
struct GroupTotals {
  Dimensions dimensions;
  std::uint64_t tile_count = 0;
  std::uint64_t phase_count = 0;
  std::uint64_t phase_cycles = 0;
  std::uint64_t work_cycles = 0;
  std::uint64_t first_offset = 0;  // earliest member start
  std::uint64_t last_offset = 0;   // latest member end
};

// The summary of a group of `sample_count` members from its totals and the
// order statistics of its member durations.
[[nodiscard]] GroupSummary summarize(std::string name, GroupTotals totals,
                                     std::uint64_t sample_count, const OrderStatistics& statistics,
                                     std::uint64_t clock_hz);

}  // namespace kadu_profile::internal
