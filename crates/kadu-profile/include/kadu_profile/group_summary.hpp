#pragma once

#include "kadu_profile/placement.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/query_report.hpp"
#include "kadu_profile/records.hpp"

#include <compare>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kadu_profile {

// Running totals of one group while a query runs.
struct Accumulator {
  Dimensions dimensions;
  std::vector<std::uint32_t> durations;                      // in visiting order
  std::set<std::uint32_t> tiles;                             // physical tile numbers
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases;  // (phase, epoch)
  std::vector<Interval> intervals;                           // one per member
  std::uint64_t work_cycles = 0;                             // sum of the durations
  std::uint64_t first_offset = 0;                            // earliest member start
  std::uint64_t last_offset = 0;                             // latest member end
  bool operator==(const Accumulator&) const = default;
};

// The summary of one group's `accumulator`. Ratios are double divisions of the
// integer totals, 0.0 over a zero divisor; percentiles are nearest rank below.
[[nodiscard]] GroupSummary group_summary(std::string name, Accumulator accumulator,
                                         std::uint64_t clock_hz);

// Number of cycles covered by at least one of `intervals` (any order; each
// start <= end). Touching intervals merge. O(n log n); 0 for none.
[[nodiscard]] std::uint64_t union_length(std::span<const Interval> intervals);

// The element of ascending `sorted` at index (n - 1) * percentage / 100,
// truncated; 0 for an empty list. A percentage above 100 reads the last value.
[[nodiscard]] std::uint32_t percentile(std::span<const std::uint32_t> sorted,
                                       std::uint32_t percentage) noexcept;

// The report order of two groups: the key `sort_by` names (numbers largest
// first, names ascending), then the earlier `first_offset`, then the name
// byte by byte. Total for groups with distinct names; `less` lists `left` first.
[[nodiscard]] std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                                  const GroupSummary& right) noexcept;

}  // namespace kadu_profile
