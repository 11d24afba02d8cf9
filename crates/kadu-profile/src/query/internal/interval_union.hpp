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
// union when a caller says a new ascending stretch begins (a new tile's
// members, say) and the list has grown to a fair share of the runs; members
// of one tile arrive in time order, so the list is then mostly sorted and the
// merge is one linear pass. Intervals in any order give the same union:
// unsorted input costs a sort per merge, as a plain union would.
class IntervalUnion {
 public:
  [[gnu::always_inline]] void add(std::uint64_t start, std::uint64_t end) {
    // Most intervals of a long stream fall inside the run the last one fell
    // in: one compare of two words kept at hand.
    if (run_at_cursor_.first <= start && end <= run_at_cursor_.second) {
      return;
    }
    add_outside_run(start, end);
  }

  // Says that the intervals added next start again from early on: the walk
  // over the runs goes back to the first, and a long pending list is merged.
  void turn_back();

  // The union of every interval added: ascending, disjoint and apart.
  [[nodiscard]] std::vector<Interval> take_runs() &&;

 private:
  void merge_pending();

  [[gnu::noinline]] void add_outside_run(std::uint64_t start, std::uint64_t end) {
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

  // Whether a run already merged holds [start, end). The run that could is
  // found through the index of the runs: one look-up and a step or two, so
  // an interval the runs hold never waits for a merge.
  bool inside_runs(std::uint64_t start, std::uint64_t end) {
    if (runs_.empty() || runs_.front().first > start) {
      return false;
    }
    point_at(last_run_starting_by(start));
    return end <= run_at_cursor_.second;
  }

  // The last run that starts at or before `start`, when the first does: a
  // step or two from the run its cell names, or a search up to the run the
  // next cell names, when runs crowd into few cells (one run far from the
  // rest stretches the cells).
  std::size_t last_run_starting_by(std::uint64_t start) const noexcept {
    const std::uint64_t cell = std::min<std::uint64_t>((start - runs_.front().first) >> cell_shift_,
                                                       run_by_cell_.size() - 1);
    std::size_t run = run_by_cell_[cell];
    for (std::size_t step = 0; step < k_steps; ++step) {
      if (run + 1 == runs_.size() || runs_[run + 1].first > start) {
        return run;
      }
      ++run;
    }
    // No run past the one the next cell names starts by `start`.
    const std::size_t end =
        cell + 1 < run_by_cell_.size() ? run_by_cell_[cell + 1] + 1 : runs_.size();
    const auto after = std::upper_bound(
        runs_.begin() + static_cast<std::ptrdiff_t>(run) + 1,
        runs_.begin() + static_cast<std::ptrdiff_t>(std::max(end, run + 1)), start,
        [](std::uint64_t value, const Interval& each) { return value < each.first; });
    return static_cast<std::size_t>(after - runs_.begin()) - 1;
  }

  // Indexes the runs by cells of 2^cell_shift_ cycles from the first run's
  // start, about as many cells as runs: each cell names the last run that
  // starts at or before the cell does.
  void index_runs();

  // Puts the cursor on run `cursor` (0 when there are none).
  void point_at(std::size_t cursor) noexcept {
    cursor_ = cursor;
    run_at_cursor_ = runs_.empty() ? k_no_run : runs_[cursor];
  }

  // Runs walked from the one a cell names before searching.
  static constexpr std::size_t k_steps = 2;
  // Holds no interval, not even an empty one at 2^64 - 1: [start, end)
  // with start <= end is never inside it.
  static constexpr Interval k_no_run = {std::numeric_limits<std::uint64_t>::max(), 0};

  Interval run_at_cursor_ = k_no_run;     // runs_[cursor_], or k_no_run; first, as add() reads it
  std::vector<Interval> runs_;            // sorted, disjoint and not touching
  std::vector<Interval> pending_;         // not yet merged into runs_
  bool pending_sorted_ = true;            // pending_ ascends by start
  std::size_t cursor_ = 0;                // a run at or before the next start, when runs_ has any
  std::vector<Interval> scratch_;         // reused by merges, so they do not allocate
  std::vector<std::size_t> run_by_cell_;  // see index_runs()
  unsigned cell_shift_ = 0;
};

// Appends to `out` the union of `first` and `second`, each ascending by
// start: overlapping or touching intervals fold into one, so what `out`
// gains is ascending, disjoint and apart.
void merge_sorted_intervals(std::span<const Interval> first, std::span<const Interval> second,
                            std::vector<Interval>& out);

// Cycles that `runs`, disjoint intervals, cover: their lengths add up.
[[nodiscard]] std::uint64_t runs_length(std::span<const Interval> runs) noexcept;

}  // namespace kadu_profile::internal
