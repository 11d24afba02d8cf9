#include "diff/internal/pair_differences.hpp"

#include "statistics/internal/duration_counts.hpp"

#include <algorithm>
#include <limits>

namespace kadu_profile::internal {
namespace {

constexpr std::uint64_t k_largest_table = std::uint64_t{1} << 16;

}  // namespace

PairDifferences::PairDifferences(std::span<const DurationCount> base,
                                 std::span<const DurationCount> changed)
    : base_(base),
      changed_(changed),
      base_total_(total_count(base)),
      pairs_(static_cast<PairCount>(base_total_) * total_count(changed)) {
  // A table of at most 8 values per distinct value of both sides, and at
  // most 512 KiB: cheaper to fill than the passes it saves.
  const std::uint64_t span = std::uint64_t{base.back().cycles} - base.front().cycles + 1;
  if (span <= k_largest_table && span <= 8 * (base.size() + changed.size())) {
    below_.resize(span + 1);
    std::uint64_t seen = 0;
    std::size_t next = 0;
    for (std::uint64_t offset = 0; offset <= span; ++offset) {
      below_[offset] = seen;
      if (next < base.size() && base[next].cycles - base.front().cycles == offset) {
        seen += base[next++].count;
      }
    }
  }
}

std::int64_t PairDifferences::lowest() const noexcept {
  return static_cast<std::int64_t>(changed_.front().cycles) -
         static_cast<std::int64_t>(base_.back().cycles);
}

std::int64_t PairDifferences::highest() const noexcept {
  return static_cast<std::int64_t>(changed_.back().cycles) -
         static_cast<std::int64_t>(base_.front().cycles);
}

// How many differences c - b are at most `bound`: for each changed value c,
// the base values b >= c - bound. `Count` holds every pair count: 64 bits
// for all but giant groups.
template <typename Count>
Count PairDifferences::at_most(std::int64_t bound) const noexcept {
  return below_.empty() ? at_most_merging<Count>(bound) : at_most_looking_up<Count>(bound);
}

// The base values at or above c - bound form a suffix that only shrinks as
// c grows.
template <typename Count>
Count PairDifferences::at_most_merging(std::int64_t bound) const noexcept {
  std::uint64_t below = 0;  // base samples below the current threshold
  std::size_t next = 0;
  Count found = 0;
  for (const DurationCount& entry : changed_) {
    const std::int64_t threshold = static_cast<std::int64_t>(entry.cycles) - bound;
    while (next < base_.size() && static_cast<std::int64_t>(base_[next].cycles) < threshold) {
      below += base_[next].count;
      ++next;
    }
    found += static_cast<Count>(entry.count) * (base_total_ - below);
  }
  return found;
}

template <typename Count>
Count PairDifferences::at_most_looking_up(std::int64_t bound) const noexcept {
  const std::int64_t first = base_.front().cycles;
  const auto last = static_cast<std::int64_t>(below_.size() - 1);
  Count found = 0;
  for (const DurationCount& entry : changed_) {
    const std::int64_t offset =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(entry.cycles) - bound - first, 0, last);
    found +=
        static_cast<Count>(entry.count) * (base_total_ - below_[static_cast<std::size_t>(offset)]);
  }
  return found;
}

std::int64_t PairDifferences::at_rank(PairCount rank, std::int64_t low, std::int64_t high) const {
  const bool narrow = pairs_ <= std::numeric_limits<std::uint64_t>::max();
  // The smallest bound with more than `rank` differences at or below it.
  while (low < high) {
    const std::int64_t middle = low + (high - low) / 2;
    const PairCount found = narrow ? at_most<std::uint64_t>(middle) : at_most<PairCount>(middle);
    if (found > rank) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

}  // namespace kadu_profile::internal
