#include "kadu_profile/group_summary.hpp"

#include "internal/interval_union.hpp"
#include "internal/summary.hpp"
#include "kadu_profile/timebase.hpp"

#include <algorithm>
#include <array>
#include <vector>
#include <utility>

namespace kadu_profile {
namespace {

// Index of the nearest rank at or below `percentage` in a sorted list of
// `count` values; a percentage above 100 reads the last value.
std::size_t percentile_index(std::size_t count, std::uint32_t percentage) noexcept {
  const std::size_t last = count - 1;
  return std::min(last * percentage / 100, last);
}

double ratio(std::uint64_t numerator, std::uint64_t denominator) noexcept {
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Larger numbers list first.
template <typename Number>
std::strong_ordering descending(Number left, Number right) noexcept {
  return right <=> left;
}

struct OrderStatistics {
  std::uint32_t p50 = 0;
  std::uint32_t p95 = 0;
  std::uint32_t maximum = 0;
};

// Selection in place: the 95th, then the 50th below it, then the largest
// above it, each the value a full sort would put at its index.
OrderStatistics select_in_place(std::span<std::uint32_t> values) {
  const auto at = [&values](std::size_t index) {
    return values.begin() + static_cast<std::ptrdiff_t>(index);
  };
  const std::size_t p95_index = percentile_index(values.size(), 95);
  const std::size_t p50_index = percentile_index(values.size(), 50);
  std::ranges::nth_element(values, at(p95_index));
  std::nth_element(values.begin(), at(p50_index), at(p95_index));
  return {*at(p50_index), *at(p95_index), *std::max_element(at(p95_index), values.end())};
}

// Radix selection for large lists: one counting pass over the high 16 bits
// finds the bucket of each rank, a second over the low 16 bits of those two
// buckets finds the values. Two linear passes instead of two partitions.
OrderStatistics select_by_radix(std::span<const std::uint32_t> values) {
  constexpr std::size_t k_buckets = std::size_t{1} << 16;
  std::vector<std::size_t> counts(k_buckets, 0);
  std::uint32_t maximum = 0;
  for (const std::uint32_t value : values) {
    ++counts[value >> 16];
    maximum = std::max(maximum, value);
  }
  struct Rank {
    std::size_t index;      // rank still to find within `bucket`
    std::uint32_t bucket = 0;
  };
  std::array<Rank, 2> ranks{Rank{percentile_index(values.size(), 50)},
                            Rank{percentile_index(values.size(), 95)}};
  for (Rank& rank : ranks) {
    while (rank.index >= counts[rank.bucket]) {
      rank.index -= counts[rank.bucket++];
    }
  }
  std::vector<std::size_t> low_counts(2 * k_buckets, 0);
  for (const std::uint32_t value : values) {
    for (std::size_t which = 0; which < ranks.size(); ++which) {
      if (value >> 16 == ranks[which].bucket) {
        ++low_counts[which * k_buckets + (value & 0xFFFF)];
      }
    }
  }
  std::array<std::uint32_t, 2> found{};
  for (std::size_t which = 0; which < ranks.size(); ++which) {
    std::size_t low = 0;
    for (std::size_t index = ranks[which].index; index >= low_counts[which * k_buckets + low];) {
      index -= low_counts[which * k_buckets + low++];
    }
    found[which] = ranks[which].bucket << 16 | static_cast<std::uint32_t>(low);
  }
  return {found[0], found[1], maximum};
}

// Below this many values the counting arrays cost more than they save.
constexpr std::size_t k_radix_threshold = std::size_t{1} << 16;

OrderStatistics order_statistics(std::span<std::uint32_t> values) {
  if (values.empty()) {
    return {};
  }
  return values.size() >= k_radix_threshold ? select_by_radix(values) : select_in_place(values);
}

}  // namespace

namespace internal {

GroupSummary summarize(std::string name, GroupTotals totals, std::span<std::uint32_t> durations,
                       std::uint64_t clock_hz) {
  const OrderStatistics statistics = order_statistics(durations);
  return GroupSummary{
      .name = std::move(name),
      .dimensions = std::move(totals.dimensions),
      .sample_count = durations.size(),
      .tile_count = totals.tile_count,
      .phase_count = totals.phase_count,
      .phase_cycles = totals.phase_cycles,
      .phase_ms = cycles_to_ms(totals.phase_cycles, clock_hz),
      .work_cycles = totals.work_cycles,
      .average_active_tiles = ratio(totals.work_cycles, totals.phase_cycles),
      .mean_cycles = ratio(totals.work_cycles, durations.size()),
      .p50_cycles = statistics.p50,
      .p95_cycles = statistics.p95,
      .maximum_cycles = statistics.maximum,
      .first_offset = totals.first_offset,
      .last_offset = totals.last_offset,
  };
}

}  // namespace internal

std::uint64_t union_length(std::span<const Interval> intervals) {
  internal::IntervalUnion covered;
  for (const auto& [start, end] : intervals) {
    covered.add(start, end);
  }
  return covered.length();
}

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint32_t percentage) noexcept {
  return sorted.empty() ? 0 : sorted[percentile_index(sorted.size(), percentage)];
}

GroupSummary group_summary(std::string name, Accumulator accumulator, std::uint64_t clock_hz) {
  internal::GroupTotals totals{
      .dimensions = std::move(accumulator.dimensions),
      .tile_count = accumulator.tiles.size(),
      .phase_count = accumulator.phases.size(),
      .phase_cycles = union_length(accumulator.intervals),
      .work_cycles = accumulator.work_cycles,
      .first_offset = accumulator.first_offset,
      .last_offset = accumulator.last_offset,
  };
  return internal::summarize(std::move(name), std::move(totals), accumulator.durations, clock_hz);
}

std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) noexcept {
  std::strong_ordering primary = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::PhaseCycles:
      primary = descending(left.phase_cycles, right.phase_cycles);
      break;
    case SortBy::WorkCycles:
      primary = descending(left.work_cycles, right.work_cycles);
      break;
    case SortBy::MaximumCycles:
      primary = descending(left.maximum_cycles, right.maximum_cycles);
      break;
    case SortBy::Samples:
      primary = descending(left.sample_count, right.sample_count);
      break;
    case SortBy::Name:
      primary = left.name <=> right.name;
      break;
  }
  if (primary != 0) {
    return primary;
  }
  if (const auto by_offset = left.first_offset <=> right.first_offset; by_offset != 0) {
    return by_offset;
  }
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned: a name starting with a byte above 0x7F sorts after "z".
  return left.name <=> right.name;
}

}  // namespace kadu_profile
