#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"

#include <cstdint>
#include <span>

namespace kadu_profile::internal {

__extension__ using PairCount = unsigned __int128;

// The differences c - b of every c from `changed` and b from `base` (both
// histograms non-empty, ascending, distinct), read by rank.
class PairDifferences {
 public:
  PairDifferences(std::span<const DurationCount> base, std::span<const DurationCount> changed);

  // How many there are: the product of both sides' totals.
  [[nodiscard]] PairCount count() const noexcept { return pairs_; }
  // The smallest and largest of them.
  [[nodiscard]] std::int64_t lowest() const noexcept;
  [[nodiscard]] std::int64_t highest() const noexcept;

  // The difference at `rank` (from 0, below count()) in ascending order,
  // known to lie in [low, high]. Found by bisecting that range, counting
  // the differences at or below a candidate in one merge of the two
  // histograms: at most 34 passes over their distinct values, whatever
  // their counts.
  [[nodiscard]] std::int64_t at_rank(PairCount rank, std::int64_t low, std::int64_t high) const;

 private:
  template <typename Count>
  [[nodiscard]] Count at_most(std::int64_t bound) const noexcept;

  std::span<const DurationCount> base_;
  std::span<const DurationCount> changed_;
  std::uint64_t base_total_ = 0;
  PairCount pairs_ = 0;
};

}  // namespace kadu_profile::internal
