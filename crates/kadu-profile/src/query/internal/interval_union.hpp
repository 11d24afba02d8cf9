#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/placement.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kadu_profile::internal {

// The union of a stream of half-open intervals, kept compact as it arrives.
// An interval that overlaps or touches the one before it is folded into it,
// and one that a merged run already holds is dropped. The rest wait in a pending list that is
// merged into the sorted runs of the union when the stream turns back in time (a new tile begins)
// and the list has grown to a fair share of the runs; members of one tile arrive in time order, so
// the list is then already sorted and the merge is one linear pass. Unsorted input costs a sort per
// merge, as a plain union would.
class IntervalUnion {
 public:
  void add(std::uint64_t start, std::uint64_t end) {
    if (start < last_start_) {
      turn_back();
    }
    last_start_ = start;
    if (!pending_.empty()) {
      Interval& last = pending_.back();
      if (start <= last.second && last.first <= end) {
        // The union of two overlapping or touching intervals is one interval;
        // an earlier start may put the list out of order.
        pending_sorted_ = pending_sorted_ && start >= last.first;
        last = {std::min(last.first, start), std::max(last.second, end)};
        return;
      }
    }
    if (inside_runs(start, end)) {
      return;
    }
    pending_sorted_ = pending_sorted_ && (pending_.empty() || start > pending_.back().first);
    pending_.emplace_back(start, end);
  }

  // Adds every interval of `other` (which is left in a valid, unspecified state).
  void absorb(IntervalUnion& other);

  // Cycles covered by at least one interval added so far.
  [[nodiscard]] std::uint64_t length();

 private:
  void turn_back();
  void merge_pending();

  // Whether a run already merged holds [start, end). Walks on from the run
  // the last check ended on, as arrivals between turns ascend.
  bool inside_runs(std::uint64_t start, std::uint64_t end) {
    if (runs_.empty() || runs_[cursor_].first > start) {
      return false;
    }
    for (std::size_t step = 0; cursor_ + 1 < runs_.size() && runs_[cursor_ + 1].first <= start;
         ++step) {
      if (step == k_walk) {
        seek(start);
        break;
      }
      ++cursor_;
    }
    return end <= runs_[cursor_].second;
  }

  // Moves the cursor to the last run that starts at or before `start`.
  void seek(std::uint64_t start);

  static constexpr std::size_t k_walk = 8;

  std::vector<Interval> runs_;     // sorted, disjoint and not touching
  std::vector<Interval> pending_;  // not yet merged into runs_
  bool pending_sorted_ = true;     // pending_ ascends by start
  std::uint64_t last_start_ = 0;   // start of the interval added last
  std::size_t cursor_ = 0;         // a run at or before the next start, when runs_ has any
  std::vector<Interval> scratch_;  // reused by merges, so they do not allocate
};

}  // namespace kadu_profile::internal
