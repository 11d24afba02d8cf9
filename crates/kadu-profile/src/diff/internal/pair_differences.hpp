#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"

#include <cstdint>
#include <span>
#include <vector>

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
  template <typename Count>
  [[nodiscard]] Count at_most_merging(std::int64_t bound) const noexcept;
  template <typename Count>
  [[nodiscard]] Count at_most_looking_up(std::int64_t bound) const noexcept;

  std::span<const DurationCount> base_;
  std::span<const DurationCount> changed_;
  std::uint64_t base_total_ = 0;
  PairCount pairs_ = 0;
  // When the base values span a short range: below_[i], the base samples
  // below base_.front().cycles + i, for every i up to the span, so that a
  // count looks each changed value up instead of merging the two lists.
  std::vector<std::uint64_t> below_;
};

}  // namespace kadu_profile::internal
