#pragma once

#include "kadu_profile/group_summary.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace kadu_profile::internal {

// A group's totals other than its member durations.
struct GroupTotals {
  Dimensions dimensions;
  std::uint64_t tile_count = 0;
  std::uint64_t phase_count = 0;
  std::uint64_t phase_cycles = 0;
  std::uint64_t work_cycles = 0;
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;
};

// The summary of a group from its totals and member `durations`, which it
// reorders: percentiles come from selection, not a full sort, and equal the
// ones a sorted list gives.
[[nodiscard]] GroupSummary summarize(std::string name, GroupTotals totals,
                                     std::span<std::uint32_t> durations, std::uint64_t clock_hz);

}  // namespace kadu_profile::internal
