/*
 * Joins two partials of neighbouring tile ranges into one, or says why they cannot be joined.
 * merge_partials first runs merge_problem, which changes nothing, then extends the tile range and
 * lets merge_partial_contents add the counts, groups and samples. The group and sample merges work
 * on lists that are already in order, so their results can be merged again in a later round.
 */
#include "kadu_profile/partial.hpp"

#include "query/engine/longest_samples.hpp"
#include "query/engine/partial_contents.hpp"
#include "query/internal/interval_union.hpp"
#include "statistics/internal/duration_counts.hpp"
#include "statistics/internal/merge_by_key.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

std::string tile_range(const QueryPartial& partial) {
  return "tiles " + std::to_string(partial.first_tile) + " to " + std::to_string(partial.end_tile);
}

// The work cycles of every group, or 2^64 - 1 when they count past it.
std::uint64_t total_work(const QueryPartial& partial) noexcept {
  std::uint64_t total = 0;
  for (const PartialGroup& group : partial.groups) {
    if (__builtin_add_overflow(total, group.work_cycles, &total)) {
      return std::numeric_limits<std::uint64_t>::max();
    }
  }
  return total;
}

std::string capture_name(const kadu_package::CaptureId& id) {
  return id.known() ? "capture " + id.text() : "a capture in memory";
}

// Why `earlier` and `later` cannot merge, or nothing.
std::optional<std::string> merge_problem(const QueryPartial& earlier, const QueryPartial& later) {
  // The first check that fails supplies the message, and the tile ranges are compared only once
  // both partials are known to share query, capture and time base.
  if (earlier.query != later.query) {
    return "the partials answer different queries";
  }
  if (earlier.capture_id != later.capture_id) {
    return "the partials are of different captures: " + capture_name(earlier.capture_id) + " and " +
           capture_name(later.capture_id);
  }
  // sealed_totals leaves the capture id at its default, and two default ids cannot tell captures
  // apart, so the tile count and clock are compared as well.
  if (earlier.capture_tiles != later.capture_tiles || earlier.clock_hz != later.clock_hz) {
    return "the partials are of different captures (" + std::to_string(earlier.capture_tiles) +
           " tiles at " + std::to_string(earlier.clock_hz) + " Hz, and " +
           std::to_string(later.capture_tiles) + " tiles at " + std::to_string(later.clock_hz) +
           " Hz)";
  }
  if (earlier.frame != later.frame) {
    return "the partials place samples on different time bases";
  }
  // end_tile is exclusive, so tiles 0 to 4 are followed by 4 to 8. A gap, an overlap or swapped
  // arguments are refused, since the result can describe only one unbroken range.
  if (later.first_tile != earlier.end_tile) {
    return tile_range(later) + " do not follow " + tile_range(earlier);
  }
  // Every other count of a valid partial is at most its sample count or its
  // work, so these two fitting keeps every sum of the merge in 64 bits.
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(earlier.sample_count, later.sample_count, &sum) ||
      __builtin_add_overflow(total_work(earlier), total_work(later), &sum)) {
    return "the partials together count past 2^64 - 1";
  }
  return std::nullopt;
}

// Both ascending lists of distinct values in one.
template <typename Value>
std::vector<Value> set_union(const std::vector<Value>& first, const std::vector<Value>& second) {
  std::vector<Value> merged;
  merged.reserve(first.size() + second.size());
  // A value in both lists is kept once: {1, 3} and {3, 5} give {1, 3, 5}. Both inputs must be
  // ascending, or duplicates would slip through and inflate the counts partial_summary takes from
  // the list sizes.
  std::ranges::set_union(first, second, std::back_inserter(merged));
  return merged;
}

// The members of two groups of one name in one group; its dimensions follow
// from the name, so `earlier`'s serve.
void merge_group(PartialGroup& earlier, PartialGroup& later) {
  earlier.durations =
      internal::merge_counts(std::move(earlier.durations), std::move(later.durations));
  earlier.tiles = set_union(earlier.tiles, later.tiles);
  earlier.phases = set_union(earlier.phases, later.phases);
  std::vector<Interval> intervals;
  // The merge reads both interval lists while it writes, so it fills a separate list that then
  // replaces the earlier one.
  intervals.reserve(earlier.intervals.size() + later.intervals.size());
  internal::merge_sorted_intervals(earlier.intervals, later.intervals, intervals);
  earlier.intervals = std::move(intervals);
  earlier.work_cycles += later.work_cycles;
  // Partials follow each other by tile, not by time, so the later one can hold the smaller first
  // offset or the earlier one the larger last offset.
  earlier.first_offset = std::min(earlier.first_offset, later.first_offset);
  earlier.last_offset = std::max(earlier.last_offset, later.last_offset);
}

bool lists_before(const PartialSample& left, const PartialSample& right) noexcept {
  const auto key = [](const PartialSample& sample) {
    // A listed sample keeps its record but no CycleSample, hence the null pointer; tile, offset,
    // duration and visit carry over, so this order is the one used for candidates.
    return internal::Candidate{sample.record.physical_tile, sample.record.offset,
                               sample.record.duration, nullptr, sample.visit};
  };
  return internal::lists_before(key(left), key(right));
}

// The first `limit` samples of both lists in listing order.
std::vector<PartialSample> merge_samples(std::vector<PartialSample> earlier,
                                         std::vector<PartialSample> later, std::uint64_t limit) {
  std::vector<PartialSample> merged;
  const std::size_t size = earlier.size() + later.size();
  // The limit is narrowed only when it is below a size that already fits. Lists of 8 and 7 samples
  // reserve 10 places under a limit of 10, and 15 under a limit of 1000.
  merged.reserve(limit < size ? static_cast<std::size_t>(limit) : size);
  auto left = earlier.begin();
  auto right = later.begin();
  while (merged.size() < limit && (left != earlier.end() || right != later.end())) {
    // The test for an exhausted right list comes first and the left one is checked before it is
    // read, so neither end iterator is dereferenced.
    const bool take_left =
        right == later.end() || (left != earlier.end() && lists_before(*left, *right));
    merged.push_back(std::move(take_left ? *left++ : *right++));
  }
  return merged;
}

}  // namespace

std::expected<QueryPartial, std::string> merge_partials(QueryPartial earlier, QueryPartial later) {
  if (std::optional<std::string> problem = merge_problem(earlier, later)) {
    return std::unexpected(std::move(*problem));
  }
  // Only the end moves: tiles 0 to 4 joined with 4 to 8 become 0 to 8. merge_partial_contents does
  // not touch the range, so it has to be set here.
  earlier.end_tile = later.end_tile;
  internal::merge_partial_contents(earlier, std::move(later));
  return earlier;
}

namespace internal {

void merge_partial_contents(QueryPartial& earlier, QueryPartial&& later) {
  earlier.sample_count += later.sample_count;
  earlier.matched_sample_count += later.matched_sample_count;
  earlier.profile_span = std::max(earlier.profile_span, later.profile_span);
  earlier.groups = merge_by_key(
      std::move(earlier.groups), std::move(later.groups),
      [](const PartialGroup& group) -> const std::string& { return group.name; }, merge_group);
  // A sample among the first sample_limit of both lists together is also among the first
  // sample_limit of its own list, so merging lists already cut to the limit loses nothing.
  earlier.samples = merge_samples(std::move(earlier.samples), std::move(later.samples),
                                  earlier.query.sample_limit);
}

}  // namespace internal

}  // namespace kadu_profile
