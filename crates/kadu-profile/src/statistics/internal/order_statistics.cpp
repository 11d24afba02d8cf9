#include "statistics/internal/order_statistics.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace kadu_profile::internal {
namespace {

constexpr std::size_t k_buckets = std::size_t{1} << 16;

// Below this many values clearing the counting arrays (768 KiB) costs more
// than the partitions it saves; from here on the two passes win.
constexpr std::size_t k_radix_threshold = k_buckets / 8;

// Selection in place: the 95th, then the 50th below it, then the largest
// above it.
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
template <typename ForEachBlock>
OrderStatistics select_by_radix(std::size_t count, ForEachBlock&& for_each_block,
                                SelectionScratch& scratch) {
  std::vector<std::uint32_t>& high = scratch.high_counts;
  high.assign(k_buckets, 0);
  std::uint32_t maximum = 0;
  for_each_block([&](std::span<const std::uint32_t> block) {
    for (const std::uint32_t value : block) {
      ++high[value >> 16];
      maximum = std::max(maximum, value);
    }
  });
  struct Rank {
    std::size_t index;  // rank still to find within `bucket`
    std::uint32_t bucket = 0;
  };
  std::array<Rank, 2> ranks{Rank{percentile_index(count, 50)}, Rank{percentile_index(count, 95)}};
  for (Rank& rank : ranks) {
    while (rank.index >= high[rank.bucket]) {
      rank.index -= high[rank.bucket++];
    }
  }
  // Two ranks in one bucket (the usual case) share one table of low counts,
  // which halves the clearing and the counting.
  const std::size_t tables = ranks[0].bucket == ranks[1].bucket ? 1 : 2;
  std::vector<std::uint32_t>& low = scratch.low_counts;
  low.assign(tables * k_buckets, 0);
  for_each_block([&](std::span<const std::uint32_t> block) {
    for (const std::uint32_t value : block) {
      for (std::size_t which = 0; which < tables; ++which) {
        if (value >> 16 == ranks[which].bucket) {
          ++low[which * k_buckets + (value & 0xFFFF)];
        }
      }
    }
  });
  std::array<std::uint32_t, 2> found{};
  for (std::size_t which = 0; which < ranks.size(); ++which) {
    const std::size_t table = (tables == 1 ? 0 : which) * k_buckets;
    std::size_t value = 0;
    for (std::size_t index = ranks[which].index; index >= low[table + value];) {
      index -= low[table + value++];
    }
    found[which] = ranks[which].bucket << 16 | static_cast<std::uint32_t>(value);
  }
  return {found[0], found[1], maximum};
}

// Counts are 32-bit, so radix selection takes lists below 2^32 values.
bool suits_radix(std::size_t count) noexcept {
  return count >= k_radix_threshold && count < std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

std::size_t percentile_index(std::size_t count, std::uint32_t percentage) noexcept {
  // last * percentage / 100, split at the hundreds so that no product
  // overflows, even for a histogram's total past 2^64 / 100.
  const std::size_t last = count - 1;
  if (percentage >= 100) {
    return last;
  }
  return last / 100 * percentage + last % 100 * percentage / 100;
}

OrderStatistics order_statistics(std::span<std::uint32_t> values, SelectionScratch& scratch) {
  if (values.empty()) {
    return {};
  }
  if (suits_radix(values.size())) {
    return select_by_radix(
        values.size(), [values](auto&& visit) { visit(values); }, scratch);
  }
  return select_in_place(values);
}

}  // namespace kadu_profile::internal
