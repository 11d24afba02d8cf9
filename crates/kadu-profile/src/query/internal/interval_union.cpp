#include "query/internal/interval_union.hpp"

namespace kadu_profile::internal {
namespace {

// A merge costs the runs plus the pending list; waiting until the list is an
// eighth of the runs keeps that within a few steps per pending interval.
constexpr std::size_t k_runs_per_pending = 8;

}  // namespace

void IntervalUnion::turn_back() {
  point_at(0);
  if (pending_.size() * k_runs_per_pending >= runs_.size()) {
    merge_pending();
  }
}

void IntervalUnion::absorb(IntervalUnion& other) {
  other.merge_pending();
  if (runs_.empty() && pending_.empty()) {
    runs_ = std::move(other.runs_);
    point_at(0);
    other.runs_.clear();
    other.point_at(0);
    return;
  }
  merge_pending();
  pending_ = std::move(other.runs_);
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

void IntervalUnion::merge_pending() {
  if (pending_.empty()) {
    return;
  }
  if (!pending_sorted_) {
    std::ranges::sort(pending_);
    pending_sorted_ = true;
  }
  // One pass over both sorted lists, in order of start, folding each
  // interval into the run before it when they overlap or touch.
  scratch_.clear();
  auto run = runs_.cbegin();
  auto waiting = pending_.cbegin();
  while (run != runs_.cend() || waiting != pending_.cend()) {
    const bool from_runs =
        waiting == pending_.cend() || (run != runs_.cend() && run->first <= waiting->first);
    const Interval& next = from_runs ? *run++ : *waiting++;
    if (!scratch_.empty() && next.first <= scratch_.back().second) {
      scratch_.back().second = std::max(scratch_.back().second, next.second);
    } else {
      scratch_.push_back(next);
    }
  }
  runs_.swap(scratch_);
  pending_.clear();
  point_at(0);
}

}  // namespace kadu_profile::internal
