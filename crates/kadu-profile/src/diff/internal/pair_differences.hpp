#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/partial.hpp"

#include <cstdint>
#include <span>

namespace kadu_profile::internal {

__extension__ using PairCount = unsigned __int128;

// The value at `rank` (from 0, below the product of both sides' totals) of
// every difference c - b, c from `changed` and b from `base`, laid out in
// ascending order; both histograms non-empty, ascending, distinct. Found by
// bisecting the difference range, counting the differences at or below a
// candidate in one merge of the two histograms: about 34 passes over their
// distinct values, whatever their counts.
[[nodiscard]] std::int64_t pair_difference_at_rank(std::span<const DurationCount> base,
                                                   std::span<const DurationCount> changed,
                                                   PairCount rank);

}  // namespace kadu_profile::internal
