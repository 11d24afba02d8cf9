#pragma once

#include "kadu_profile/group_summary.hpp"

#include <cstdint>
#include <vector>

namespace kadu_profile::internal {

// The union of a stream of half-open intervals, kept compact as they arrive:
// an interval that overlaps or touches the one before it is folded into it,
// one inside a run already merged is dropped, and the rest are merged in
// batches. Profiles place most members of a group next to or inside earlier
// ones, so memory and work stay far below one entry per interval; the worst
// case is a sort of every interval, as a plain union would do.
class IntervalUnion {
 public:
  void add(std::uint64_t start, std::uint64_t end);
  // Adds every interval of `other` (which is left in a valid, unspecified state).
  void absorb(IntervalUnion& other);
  // Cycles covered by at least one interval added so far.
  [[nodiscard]] std::uint64_t length();

 private:
  void merge_pending();
  [[nodiscard]] bool inside_runs(std::uint64_t start, std::uint64_t end) const noexcept;

  std::vector<Interval> runs_;     // sorted, disjoint and not touching
  std::vector<Interval> pending_;  // not yet merged into runs_
  std::vector<Interval> scratch_;  // reused by merges, so they do not allocate
  // The run the last containment check ended on: members of one tile arrive
  // in time order, so the next check usually starts there.
  mutable std::size_t hint_ = 0;
};

}  // namespace kadu_profile::internal
