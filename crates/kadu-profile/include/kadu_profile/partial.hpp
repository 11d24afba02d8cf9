#pragma once

// Query and calibration results in parts that merge: a query over a run of
// consecutive tiles, or a calibration over one capture, gives a partial;
// partials of adjacent runs merge, in any tree, and the merged whole
// finishes into the report the one-pass call gives, equal in every field.
// Partials are plain data, so a file format can carry them between
// processes (kadu_wire/partial_codec.hpp); validate() checks one that came
// from outside before it is merged.

#include "kadu_profile/calibration.hpp"
#include "kadu_profile/placement.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/query_report.hpp"
#include "kadu_profile/records.hpp"

#include <kadu_package/calibration_records.hpp>
#include <kadu_package/capture_id.hpp>
#include <kadu_package/duration_count.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_profile {

// Where every sample of one query lands: the common time base and the cycles
// cropped from its start. Both depend on every tile's first sample, so they
// are worked out for the whole capture before any part of it is scanned.
struct TimeFrame {
  std::uint32_t shared_base = 0;
  std::uint64_t crop = 0;
  bool operator==(const TimeFrame&) const = default;
};

// The time frame of `query` over a whole capture: cycle_origin(), and the
// entry span unless the query keeps the shared clock.
[[nodiscard]] TimeFrame query_time_frame(const ProfileReport& report, const Query& query) noexcept;
[[nodiscard]] TimeFrame query_time_frame(const ColumnarProfile& profile,
                                         const Query& query) noexcept;
// The same from the first reading of every tile that holds a sample, in
// capture order, which a capture file can give without its samples.
[[nodiscard]] TimeFrame query_time_frame(std::span<const std::uint32_t> first_readings,
                                         const Query& query) noexcept;

// How many samples lasted `cycles` cycles (a plain record of the package).
using kadu_package::DurationCount;

// One group's members within a partial.
struct PartialGroup {
  std::string name;
  Dimensions dimensions;
  std::vector<DurationCount> durations;  // ascending cycles, distinct, counts >= 1
  std::vector<std::uint32_t> tiles;      // the members' physical tiles, ascending, distinct
  std::vector<std::uint64_t> phases;     // phase << 32 | epoch, ascending, distinct
  std::vector<Interval> intervals;       // their union: ascending, none empty, apart
  std::uint64_t work_cycles = 0;
  std::uint64_t first_offset = 0;  // earliest member start
  std::uint64_t last_offset = 0;   // latest member end
  bool operator==(const PartialGroup&) const = default;
};

// A sample kept for listing, with its number in the capture's visiting order,
// the listing's last tie-break.
struct PartialSample {
  std::uint64_t visit = 0;
  SampleRecord record;
  bool operator==(const PartialSample&) const = default;
};

// The query `query` over capture tiles [first_tile, end_tile) of a capture
// of `capture_tiles` tile profiles, whose identity is `capture_id` (as its
// .kadu file records it; all zero for a capture in memory, which has none).
struct QueryPartial {
  Query query;
  kadu_package::CaptureId capture_id;
  TimeFrame frame;
  std::uint64_t clock_hz = 0;
  std::uint64_t capture_tiles = 0;
  std::uint64_t first_tile = 0;
  std::uint64_t end_tile = 0;
  std::uint64_t sample_count = 0;          // before any filtering
  std::uint64_t matched_sample_count = 0;  // with a length after the crop and matching
  std::uint64_t profile_span = 0;          // unfiltered, after the crop
  std::vector<PartialGroup> groups;        // ascending by name, names distinct
  std::vector<PartialSample> samples;      // listing order, at most query.sample_limit
  bool operator==(const QueryPartial&) const = default;
};

// Where a profile that holds part of a capture sits in the whole: it holds
// capture tiles [first_tile, first_tile + its tile count), its sample 0
// being the capture's sample `first_sample`, of the capture `capture_id`
// (kadu_json::open_kadu_capture), which its partial carries.
struct CapturePart {
  std::uint64_t capture_tiles = 0;
  std::uint64_t first_tile = 0;
  std::uint64_t first_sample = 0;
  kadu_package::CaptureId capture_id;
};

// The partial of tiles [first_tile, end_tile) of a whole capture in memory,
// with no capture identity. A range past the capture's tiles is cut to them.
[[nodiscard]] QueryPartial query_partial(const ProfileReport& report, const Query& query,
                                         const TimeFrame& frame, std::size_t first_tile,
                                         std::size_t end_tile);
[[nodiscard]] QueryPartial query_partial(const ColumnarProfile& profile, const Query& query,
                                         const TimeFrame& frame, std::size_t first_tile,
                                         std::size_t end_tile);
// The partial of every tile of `part`, which holds part of a capture (a .kadu
// file opened for a range of tiles, say), placed in the whole by `place`.
[[nodiscard]] QueryPartial query_partial(const ColumnarProfile& part, const CapturePart& place,
                                         const Query& query, const TimeFrame& frame);

// The partial of the whole capture on up to `threads` threads (0: the
// hardware's concurrency), as query() makes it before finishing.
[[nodiscard]] QueryPartial whole_query_partial(const ColumnarProfile& profile, const Query& query,
                                               unsigned threads);
[[nodiscard]] QueryPartial whole_query_partial(const ProfileReport& report, const Query& query,
                                               unsigned threads);

// Tiles [first, end) of a capture, in capture order.
struct TileRun {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool operator==(const TileRun&) const = default;
};

// The runs of consecutive tiles whose partials make up one query, in
// capture order, covering every tile once. Tile `t` holds samples
// [tile_offsets[t], tile_offsets[t + 1]). With `tiles_per_run` (0 taken as
// 1), runs of that many tiles; otherwise at most `run_count` runs (0 taken
// as 1) of about as many samples each: run r starts at the tile holding
// sample r * samples / run_count (empty tiles stay with the run before
// them; those before every sample, with the first), and no run is empty
// unless there are no samples. Always at least one run, [0, 0) when there are no tiles. Takes
// one step per tile.
[[nodiscard]] std::vector<TileRun> tile_runs(std::span<const std::uint64_t> tile_offsets,
                                             std::optional<std::uint64_t> tiles_per_run,
                                             std::uint64_t run_count);

// `earlier` with `later` folded in: `later` must cover the tiles right
// after `earlier`'s, of the same capture (the same capture_id: partials of
// captures in memory merge only with each other) under the same query and
// time frame. Fails, saying why, otherwise. Associative: any tree of merges over
// the same runs gives the same partial.
[[nodiscard]] std::expected<QueryPartial, std::string> merge_partials(QueryPartial earlier,
                                                                      QueryPartial later);

// The report of the whole capture, equal to query() over it: fails unless
// `whole` covers every tile. Groups are summarised on up to `threads`
// threads (0: the hardware's concurrency).
[[nodiscard]] std::expected<QueryReport, std::string> finish_query(QueryPartial whole,
                                                                   unsigned threads = 1);

// What breaks one of the invariants the comments above give a partial, or
// nothing: a partial that came from outside is checked before it is used.
[[nodiscard]] std::optional<std::string> validate(const QueryPartial& partial);

// The cycles per invocation of one calibration key (a plain record of the
// package, which the calibration document reads and writes).
using kadu_package::CalibrationCycles;

// The compute samples of some captures, binned by calibration key.
struct CalibrationPartial {
  std::uint64_t profile_count = 0;      // captures merged in: 0 for none
  std::uint64_t clock_hz = 0;           // their clock, when they share one
  bool clocks_differ = false;           // two of them do not share it
  std::vector<CalibrationCycles> keys;  // ascending key, distinct
  bool operator==(const CalibrationPartial&) const = default;
};

// The partial of one capture.
[[nodiscard]] CalibrationPartial calibration_partial(const ProfileReport& report);
[[nodiscard]] CalibrationPartial calibration_partial(const ColumnarProfile& profile);

// Both partials' captures in one, in any order or tree. Fails only when
// their counts together pass 2^64 - 1, which partials of real captures
// never do.
[[nodiscard]] std::expected<CalibrationPartial, std::string> merge_partials(
    CalibrationPartial earlier, CalibrationPartial later);

// The database calibrate_profiles() gives over every capture merged into
// `whole`, with its two errors: "at least one profile is required" and
// "profile clock frequencies differ".
[[nodiscard]] std::expected<CalibrationDatabase, std::string> finish_calibration(
    CalibrationPartial whole, std::string_view target, std::string_view build_id);

[[nodiscard]] std::optional<std::string> validate(const CalibrationPartial& partial);

}  // namespace kadu_profile
