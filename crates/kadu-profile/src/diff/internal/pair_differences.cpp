#include "diff/internal/pair_differences.hpp"

namespace kadu_profile::internal {
namespace {

// How many differences c - b are at most `bound`: for each changed value c,
// the base values b >= c - bound, a suffix that only shrinks as c grows.
PairCount differences_at_most(std::span<const DurationCount> base,
                              std::span<const DurationCount> changed, std::int64_t bound) {
  PairCount below = 0;  // base samples below the current threshold
  std::size_t next = 0;
  PairCount base_total = 0;
  for (const DurationCount& entry : base) {
    base_total += entry.count;
  }
  PairCount found = 0;
  for (const DurationCount& entry : changed) {
    const std::int64_t threshold = static_cast<std::int64_t>(entry.cycles) - bound;
    while (next < base.size() && static_cast<std::int64_t>(base[next].cycles) < threshold) {
      below += base[next].count;
      ++next;
    }
    found += static_cast<PairCount>(entry.count) * (base_total - below);
  }
  return found;
}

}  // namespace

std::int64_t pair_difference_at_rank(std::span<const DurationCount> base,
                                     std::span<const DurationCount> changed, PairCount rank) {
  // The smallest bound with more than `rank` differences at or below it.
  std::int64_t low = static_cast<std::int64_t>(changed.front().cycles) -
                     static_cast<std::int64_t>(base.back().cycles);
  std::int64_t high = static_cast<std::int64_t>(changed.back().cycles) -
                      static_cast<std::int64_t>(base.front().cycles);
  while (low < high) {
    const std::int64_t middle = low + (high - low) / 2;
    if (differences_at_most(base, changed, middle) > rank) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

}  // namespace kadu_profile::internal
