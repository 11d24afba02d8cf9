#include "query/internal/interval_union.hpp"

#include <algorithm>
#include <bit>
#include <utility>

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

std::vector<Interval> IntervalUnion::take_runs() && {
  merge_pending();
  return std::move(runs_);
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
  merge_sorted_intervals(runs_, pending_, scratch_);
  runs_.swap(scratch_);
  pending_.clear();
  point_at(0);
  index_runs();
}

void IntervalUnion::index_runs() {
  run_by_cell_.clear();
  if (runs_.empty()) {
    return;
  }
  const std::uint64_t origin = runs_.front().first;
  const std::uint64_t extent = runs_.back().first - origin;
  // Below 64, so that a cell's size fits the word even for intervals near
  // 2^64 (a union of any intervals uses this class too).
  cell_shift_ = std::min(63U, static_cast<unsigned>(std::bit_width(extent / runs_.size())));
  const std::uint64_t cells = (extent >> cell_shift_) + 1;
  // Counts the runs by the first cell that starts at or after them; the
  // runs that start by a cell are then those counted up to it. Counting and
  // summing take no branch that depends on the runs.
  run_by_cell_.assign(cells + 1, 0);
  const std::uint64_t below_cell = (std::uint64_t{1} << cell_shift_) - 1;
  for (const Interval& run : runs_) {
    const std::uint64_t from_origin = run.first - origin;
    ++run_by_cell_[(from_origin >> cell_shift_) + ((from_origin & below_cell) != 0 ? 1 : 0)];
  }
  run_by_cell_.pop_back();  // runs that start by no cell
  std::size_t started = 0;
  for (std::size_t& entry : run_by_cell_) {
    started += entry;
    entry = started - 1;
  }
}

void merge_sorted_intervals(std::span<const Interval> first, std::span<const Interval> second,
                            std::vector<Interval>& out) {
  // One pass over both lists, in order of start, folding each interval into
  // the run before it when they overlap or touch.
  const std::size_t base = out.size();
  auto from_first = first.begin();
  auto from_second = second.begin();
  while (from_first != first.end() || from_second != second.end()) {
    const bool take_first = from_second == second.end() ||
                            (from_first != first.end() && from_first->first <= from_second->first);
    const Interval& next = take_first ? *from_first++ : *from_second++;
    if (out.size() > base && next.first <= out.back().second) {
      out.back().second = std::max(out.back().second, next.second);
    } else {
      out.push_back(next);
    }
  }
}

std::uint64_t runs_length(std::span<const Interval> runs) noexcept {
  std::uint64_t length = 0;
  for (const auto& [start, end] : runs) {
    length += end - start;
  }
  return length;
}

}  // namespace kadu_profile::internal
