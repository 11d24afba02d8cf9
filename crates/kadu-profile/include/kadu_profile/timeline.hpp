#pragma once

// Timeline summaries: what a picture of a capture needs at any zoom, per tile
// and per bucket of cycles on a query's time base, with exact sums.

#include "kadu_profile/partial.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/records.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kadu_profile {

// The most buckets and the most rows one summary may ask for.
inline constexpr std::uint32_t k_max_timeline_buckets = 16384;
inline constexpr std::uint32_t k_max_timeline_rows = 65536;
// Cycles are kept per kind in ProfileStepKind order.
inline constexpr std::size_t k_timeline_kinds = 4;
// TimelineSummary::longest_sample of a bucket where no sample starts.
inline constexpr std::uint64_t k_no_sample = std::numeric_limits<std::uint64_t>::max();

// One group whose cycles a summary counts beside the kinds': the group named
// `name` under `group_by` (Kernel, Operation or Phase), named as a query
// grouped that way names it.
struct TimelineGroup {
  GroupBy group_by = GroupBy::Kernel;
  std::string name;
  bool operator==(const TimelineGroup&) const = default;
};

struct TimelineRequest {
  // The cycles [window_start, window_end) to cover, on the query's time base;
  // an unset end is the capture's span.
  std::uint64_t window_start = 0;
  std::optional<std::uint64_t> window_end;
  // At most this many buckets, from 1 to k_max_timeline_buckets.
  std::uint32_t max_buckets = 1000;
  // The rows: tile positions in capture order (0 to tile_count() - 1), each at
  // most once, in the order to give them; empty: every tile in capture order.
  std::vector<std::uint32_t> tiles;
  std::optional<TimelineGroup> group;
  bool operator==(const TimelineRequest&) const = default;
};

enum class TimelineRule { Buckets, Window, Tiles, Group };

struct TimelineProblem {
  TimelineRule rule;
  std::string message;  // one sentence, e.g. "tile 1500 is not in the capture of 1472 tiles"
  bool operator==(const TimelineProblem&) const = default;
};

// Per row and bucket, with row-major arrays: entry [row][bucket] is
// row * buckets + bucket, entry [row][bucket][kind] is
// (row * buckets + bucket) * k_timeline_kinds + kind.
// Bucket b holds cycles [first_cycle + b * bucket_cycles, first_cycle + (b + 1) * bucket_cycles).
struct TimelineSummary {
  TimeFrame frame;                   // the time base of the cycles below
  std::uint64_t first_cycle = 0;     // window_start rounded down to bucket_cycles
  std::uint64_t bucket_cycles = 1;   // a power of two
  std::uint32_t buckets = 0;         // enough to reach window_end, at most max_buckets
  std::vector<std::uint32_t> tiles;  // each row's tile position in capture order
  // Cycles of the samples that pass the query of each kind within the bucket:
  // the exact sum of each sample's length (after the crop, and clipped to the
  // query's window) that lies in the bucket. Overlapping samples each count.
  std::vector<std::uint64_t> kind_cycles;
  // The same for the samples of the request's group alone; empty without one.
  std::vector<std::uint64_t> group_cycles;
  // Samples that pass the query and start in the bucket, the longest of them
  // (its length after the crop and clip) and its number in the capture (the
  // first such on ties); 0 and k_no_sample where none starts.
  std::vector<std::uint32_t> sample_counts;
  std::vector<std::uint32_t> longest_cycles;
  std::vector<std::uint64_t> longest_sample;
  bool operator==(const TimelineSummary&) const = default;
};

// The bucket width a summary of [window_start, window_end) in at most
// `max_buckets` buckets uses: the smallest power of two whose aligned buckets
// cover the window in at most that many. window_start < window_end and
// max_buckets >= 1.
[[nodiscard]] std::uint64_t timeline_bucket_cycles(std::uint64_t window_start,
                                                   std::uint64_t window_end,
                                                   std::uint32_t max_buckets) noexcept;

// The summary of `profile` for `request`, counting the samples that `query`'s
// filters keep, placed on its time base (its grouping, order and limits play
// no part). A problem when the request is out of bounds: no buckets or more
// than k_max_timeline_buckets, an empty window, a tile not in the capture or
// given twice, a group under another grouping. One pass over the rows' samples
// on up to `threads` threads (0: the hardware's count).
[[nodiscard]] std::expected<TimelineSummary, TimelineProblem> timeline_summary(
    const ColumnarProfile& profile, const Query& query, const TimelineRequest& request,
    unsigned threads = 1);

}  // namespace kadu_profile
