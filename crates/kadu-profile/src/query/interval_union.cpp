/*
 * Builds the union in batches: new intervals gather in pending_, and merge_pending() sorts them
 * and folds them into runs_, which stay ascending, disjoint and not touching. The lookup in
 * inside_runs() relies on that order. length() and absorb() merge first, because pending intervals
 * may still overlap the runs or each other.
 */
#include "internal/interval_union.hpp"

#include <algorithm>
#include <iterator>

namespace kadu_profile::internal {
namespace {

constexpr std::size_t k_minimum_batch = 64;

bool overlap_or_touch(const Interval& interval, std::uint64_t start, std::uint64_t end) noexcept {
  return start <= interval.second && interval.first <= end;
}

}  // namespace

void IntervalUnion::add(std::uint64_t start, std::uint64_t end) {
  if (!pending_.empty() && overlap_or_touch(pending_.back(), start, end)) {
    // The union of two overlapping or touching intervals is one interval.
    Interval& last = pending_.back();
    // An earlier start can leave pending_ out of order or overlapping an older entry: {10, 20}
    // followed by add(5, 12) becomes {5, 20}. The sort and fold in merge_pending() settle both.
    last = {std::min(last.first, start), std::max(last.second, end)};
    return;
  }
  if (inside_runs(start, end)) {
    return;
  }
  pending_.emplace_back(start, end);
  // A merge walks all of runs_, so the batch grows with it: 1,000 runs wait for 1,000 pending
  // intervals.
  if (pending_.size() >= std::max(runs_.size(), k_minimum_batch)) {
    merge_pending();
  }
}

void IntervalUnion::absorb(IntervalUnion& other) {
  other.merge_pending();
  if (runs_.empty() && pending_.empty()) {
    runs_ = std::move(other.runs_);
    return;
  }
  pending_.insert(pending_.end(), other.runs_.begin(), other.runs_.end());
  other.runs_.clear();
  merge_pending();
}

std::uint64_t IntervalUnion::length() {
  merge_pending();
  std::uint64_t total = 0;
  for (const auto& [start, end] : runs_) {
    total += end - start;
  }
  return total;
}

bool IntervalUnion::inside_runs(std::uint64_t start, std::uint64_t end) const noexcept {
  // The last run that starts at or before `start` is the only one that can
  // hold it. Walk a few runs on from the hint before searching the whole list.
  constexpr std::size_t k_walk = 4;
  std::size_t run = hint_;
  if (run < runs_.size() && runs_[run].first <= start) {
    for (std::size_t step = 0; step < k_walk && run + 1 < runs_.size() && runs_[run + 1].first <= start;
         ++step) {
      ++run;
    }
  }
  // The walk can stop short: with runs starting at 0, 10, 20, 30, 40 and 50, hint 0 and start 55,
  // it ends on 40, and the search finds 50.
  if (run >= runs_.size() || runs_[run].first > start ||
      (run + 1 < runs_.size() && runs_[run + 1].first <= start)) {
    const auto after = std::ranges::upper_bound(runs_, start, {}, &Interval::first);
    if (after == runs_.begin()) {
      return false;
    }
    run = static_cast<std::size_t>(std::prev(after) - runs_.begin());
  }
  hint_ = run;
  return end <= runs_[run].second;
}

void IntervalUnion::merge_pending() {
  if (pending_.empty()) {
    return;
  }
  std::ranges::sort(pending_);
  scratch_.clear();
  std::ranges::merge(runs_, pending_, std::back_inserter(scratch_));
  runs_.clear();
  for (const Interval& interval : scratch_) {
    if (!runs_.empty() && interval.first <= runs_.back().second) {
      runs_.back().second = std::max(runs_.back().second, interval.second);
    } else {
      runs_.push_back(interval);
    }
  }
  pending_.clear();
  // The merge may have shifted every position, so the old hint means nothing now.
  hint_ = 0;
}

}  // namespace kadu_profile::internal
