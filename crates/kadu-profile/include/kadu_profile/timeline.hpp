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
  // first such on ties); 0 and k_no_sample where none starts. A clipped
  // sample starts where the query's window does; a sample left with no cycle
  // after the crop and clip is not counted.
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

// What a summary needs to know of each tile on one time base, worked out in
// one pass over the capture and kept by the caller for every later summary
// on that base: it lets a zoomed window skip to its first sample instead of
// scanning the tile, and gives the span without a pass. Holds no view into
// the profile.
struct TimelineIndex {
  std::uint32_t shared_base = 0;  // the time base it was built on
  std::uint64_t samples = 0;      // the capture's sample count, to tell captures apart
  // A hash of every tile's first and last readings and sample count, to tell
  // apart captures of the same shape.
  std::uint64_t fingerprint = 0;
  // Per tile in capture order: whether its samples' starts never go back
  // (read from shared_base, before any crop), the longest sample's length in
  // cycles, and the latest end (start + length from shared_base, before any
  // crop; 0 for a tile without samples).
  std::vector<std::uint8_t> ordered;
  std::vector<std::uint32_t> longest;
  std::vector<std::uint64_t> latest_end;
  bool operator==(const TimelineIndex&) const = default;
};

// The index of `profile` on `frame`'s time base (its crop plays no part, so
// one index serves a query with and without the shared clock), on up to
// `threads` threads (0: the hardware's count).
[[nodiscard]] TimelineIndex build_timeline_index(const ColumnarProfile& profile,
                                                 const TimeFrame& frame, unsigned threads = 1);

// Whether `index` was built for `profile` (same tile and sample counts and
// fingerprint, read from each tile's first and last samples alone) on the
// time base of `frame`.
[[nodiscard]] bool index_fits(const TimelineIndex& index, const ColumnarProfile& profile,
                              const TimeFrame& frame) noexcept;

// The latest sample end of the capture on `frame` (profile_span), from the index.
[[nodiscard]] std::uint64_t timeline_span(const TimelineIndex& index,
                                          const TimeFrame& frame) noexcept;

// The summary of `profile` for `request`, counting the samples that `query`'s
// filters keep, placed on its time base (its grouping, order and limits play
// no part). A problem when the request is out of bounds: no buckets or more
// than k_max_timeline_buckets, an empty window, a tile not in the capture or
// given twice, a group under another grouping, a window too wide for
// max_buckets power-of-two buckets. One pass over the rows' samples on up to
// `threads` threads (0: the hardware's count), rows split among them.
[[nodiscard]] std::expected<TimelineSummary, TimelineProblem> timeline_summary(
    const ColumnarProfile& profile, const Query& query, const TimelineRequest& request,
    unsigned threads = 1);
// The same answer, faster: an ordered tile is read only from its first
// sample that can reach the window, and an unset window end is the index's
// span. An index that does not fit (index_fits) is not used.
[[nodiscard]] std::expected<TimelineSummary, TimelineProblem> timeline_summary(
    const ColumnarProfile& profile, const Query& query, const TimelineRequest& request,
    unsigned threads, const TimelineIndex& index);
// The same into `summary`, whose memory is reused where it is large enough:
// a caller that asks for summary after summary (a server, say) keeps one and
// spares the page faults of hundreds of megabytes of fresh memory each time.
// `index` may be null. On a problem `summary` is left as it was.
[[nodiscard]] std::expected<void, TimelineProblem> timeline_summary_into(
    const ColumnarProfile& profile, const Query& query, const TimelineRequest& request,
    unsigned threads, const TimelineIndex* index, TimelineSummary& summary);

}  // namespace kadu_profile
