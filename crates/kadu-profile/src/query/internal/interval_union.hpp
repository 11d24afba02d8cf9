#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kadu_profile::internal {

// The union of a stream of half-open intervals, kept compact as it arrives.
// An interval that a merged run near the last one holds is dropped, and one
// that overlaps or touches the interval waiting before it is folded into it.
// The rest wait in a pending list that is merged into the sorted runs of the
// union when the stream turns back in time (a new tile begins) and the list
// has grown to a fair share of the runs; members of one tile arrive in time
// order, so the list is then mostly sorted and the merge is one linear pass.
// Unsorted input costs a sort per merge, as a plain union would.
class IntervalUnion {
 public:
  void add(std::uint64_t start, std::uint64_t end) {
    if (start < last_start_) {
      turn_back();
    }
    last_start_ = start;
    // Most intervals of a long stream fall inside the run the last one fell
    // in: one compare of two words kept at hand.
    if (run_at_cursor_.first <= start && end <= run_at_cursor_.second) {
      return;
    }
    add_outside_run(start, end);
  }

  // The union of every interval added: ascending, disjoint and apart.
  [[nodiscard]] std::vector<Interval> take_runs() &&;

 private:
  void turn_back();
  void merge_pending();

  void add_outside_run(std::uint64_t start, std::uint64_t end) {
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

  // Whether a run already merged holds [start, end). Walks on a few runs
  // from the one the last check ended on, as arrivals between turns ascend;
  // an interval further on waits in the pending list instead, as a merge
  // passes over the runs more cheaply than a search.
  bool inside_runs(std::uint64_t start, std::uint64_t end) {
    if (runs_.empty() || run_at_cursor_.first > start) {
      return false;
    }
    std::size_t cursor = cursor_;
    for (std::size_t step = 0; cursor + 1 < runs_.size() && runs_[cursor + 1].first <= start;
         ++step) {
      if (step == k_walk) {
        point_at(cursor);
        return false;
      }
      ++cursor;
    }
    point_at(cursor);
    return end <= run_at_cursor_.second;
  }

  // Puts the cursor on run `cursor` (0 when there are none).
  void point_at(std::size_t cursor) noexcept {
    cursor_ = cursor;
    run_at_cursor_ = runs_.empty() ? k_no_run : runs_[cursor];
  }

  static constexpr std::size_t k_walk = 2;
  // Holds no interval, not even an empty one at 2^64 - 1: [start, end)
  // with start <= end is never inside it.
  static constexpr Interval k_no_run = {std::numeric_limits<std::uint64_t>::max(), 0};

  std::vector<Interval> runs_;         // sorted, disjoint and not touching
  std::vector<Interval> pending_;      // not yet merged into runs_
  bool pending_sorted_ = true;         // pending_ ascends by start
  std::uint64_t last_start_ = 0;       // start of the interval added last
  std::size_t cursor_ = 0;             // a run at or before the next start, when runs_ has any
  Interval run_at_cursor_ = k_no_run;  // runs_[cursor_], or k_no_run
  std::vector<Interval> scratch_;      // reused by merges, so they do not allocate
};

// Appends to `out` the union of `first` and `second`, each ascending by
// start: overlapping or touching intervals fold into one, so what `out`
// gains is ascending, disjoint and apart.
void merge_sorted_intervals(std::span<const Interval> first, std::span<const Interval> second,
                            std::vector<Interval>& out);

// Cycles that `runs`, disjoint intervals, cover: their lengths add up.
[[nodiscard]] std::uint64_t runs_length(std::span<const Interval> runs) noexcept;

}  // namespace kadu_profile::internal
