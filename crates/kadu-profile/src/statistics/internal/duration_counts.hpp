#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"
#include "statistics/internal/order_statistics.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kadu_profile::internal {

// Working memory for building histograms, reused across the groups of a scan;
// `values` is the caller's, to gather durations into.
struct HistogramScratch {
  std::vector<std::uint32_t> values;
  std::vector<std::uint32_t> sorted;
  std::vector<std::uint32_t> bucket_counts;
};

// The value-to-count histogram of `values`, ascending; it may reorder them.
// Many values are sorted by radix passes over 16-bit digits, into
// `scratch.sorted`; a digit no two values differ in costs no pass.
[[nodiscard]] std::vector<DurationCount> duration_counts(std::span<std::uint32_t> values,
                                                         HistogramScratch& scratch);

// The histogram of both, ascending: counts of a value in both add up.
[[nodiscard]] std::vector<DurationCount> merge_counts(std::vector<DurationCount> first,
                                                      std::vector<DurationCount> second);

// How many values the histogram holds.
[[nodiscard]] std::uint64_t total_count(std::span<const DurationCount> counts) noexcept;

// The value at `rank` (from 0) of the histogram's values laid out in
// ascending order; `rank` is below total_count(counts).
[[nodiscard]] std::uint32_t value_at_rank(std::span<const DurationCount> counts,
                                          std::uint64_t rank) noexcept;

// The nearest-rank value at `percentage` of a histogram of `total` values
// (>= 1), as percentile() reads it from the values sorted.
[[nodiscard]] std::uint32_t percentile_of(std::span<const DurationCount> counts,
                                          std::uint64_t total, std::uint32_t percentage) noexcept;

// The order statistics a group reports, from its histogram; zeros when empty.
[[nodiscard]] OrderStatistics order_statistics(std::span<const DurationCount> counts) noexcept;

}  // namespace kadu_profile::internal
