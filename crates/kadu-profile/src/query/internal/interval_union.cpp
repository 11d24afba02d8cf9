#include "query/internal/interval_union.hpp"

#include <iterator>

namespace kadu_profile::internal {
namespace {

// A merge costs the runs plus the pending list; waiting until the list is an
// eighth of the runs keeps that within a few steps per pending interval.
constexpr std::size_t k_runs_per_pending = 8;

}  // namespace

void IntervalUnion::turn_back() {
  cursor_ = 0;
  if (pending_.size() * k_runs_per_pending >= runs_.size()) {
    merge_pending();
  }
}

void IntervalUnion::seek(std::uint64_t start) {
  const auto from = runs_.begin() + static_cast<std::ptrdiff_t>(cursor_);
  const auto after =
      std::upper_bound(from, runs_.end(), start,
                       [](std::uint64_t value, const Interval& run) { return value < run.first; });
  cursor_ = static_cast<std::size_t>(std::prev(after) - runs_.begin());
}

void IntervalUnion::absorb(IntervalUnion& other) {
  other.merge_pending();
  if (runs_.empty() && pending_.empty()) {
    runs_ = std::move(other.runs_);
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
  cursor_ = 0;
}

}  // namespace kadu_profile::internal
