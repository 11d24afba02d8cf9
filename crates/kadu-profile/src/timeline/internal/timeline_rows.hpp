#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/timeline.hpp"
#include "query/engine/columnar_plan.hpp"
#include "timeline/internal/timeline_group.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kadu_profile::internal {

// The buckets of one summary: bucket b is cycles
// [first_cycle + (b << shift), first_cycle + ((b + 1) << shift)), and
// end_cycle (saturated at the top of the range) ends the last one.
struct BucketGrid {
  std::uint64_t first_cycle = 0;
  unsigned shift = 0;
  std::uint32_t buckets = 0;
  std::uint64_t end_cycle = 0;
};

// Fills the rows of one summary, one row at a time; one per thread, each
// writing only the rows it is given, so threads share nothing but what they
// read. Keeps its own scratch: per kind (and the group) a difference array
// of how many samples cover each bucket whole, so a sample costs the same
// whatever number of buckets it spans.
class TimelineRowFiller {
 public:
  TimelineRowFiller(const ColumnarPlan& plan, const TimelineGroupMatcher* group,
                    const BucketGrid& grid, TimelineSummary& summary);

  // Sets row `row` to a row without samples.
  void clear(std::size_t row);

  // Adds to row `row`, cleared, from tile `tile`'s samples. With `longest`, the tile's
  // starts never go back and no sample is longer: its samples before the
  // first that can reach the buckets are skipped by binary search, and the
  // scan stops at the first that starts after them.
  void fill(std::size_t row, std::uint32_t tile, std::optional<std::uint32_t> longest);

 private:
  void add_cycles(std::size_t row_cell, std::uint64_t from, std::uint64_t to, std::size_t kind,
                  bool grouped);
  void settle(std::size_t row_cell);

  const ColumnarPlan& plan_;
  const TimelineGroupMatcher* group_;
  BucketGrid grid_;
  TimelineSummary& summary_;
  // [lane][bucket + 1]: lanes 0 to k_timeline_kinds - 1 the kinds, the last
  // one the group; entries in [touched_first_, touched_end_) may be nonzero.
  std::vector<std::int64_t> whole_;
  std::size_t touched_first_ = 0;
  std::size_t touched_end_ = 0;
};

}  // namespace kadu_profile::internal
