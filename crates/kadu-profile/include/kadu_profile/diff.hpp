#pragma once

// What changed between two captures under one query: their groups matched
// by name, each figure of both sides with its signed change, and whether the
// members' durations differ beyond noise (rank_test.hpp), corrected for the
// number of groups compared.

#include "kadu_profile/partial.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/query_report.hpp"
#include "kadu_profile/rank_test.hpp"
#include "kadu_profile/records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_profile {

enum class ChangeStatus { Slower, Faster, Same, OnlyInBase, OnlyInChanged };

// "slower", "faster", "same within noise", "only in base", "only in new";
// empty for a value outside the enumeration. A constant with static storage.
[[nodiscard]] std::string_view change_status_name(ChangeStatus status) noexcept;

struct DiffOptions {
  double alpha = 0.05;       // family-wise error rate of the Holm-corrected tests
  double confidence = 0.95;  // of each shift's interval
  unsigned threads = 0;      // 0: the hardware's concurrency
  bool operator==(const DiffOptions&) const = default;
};

// The figure a diff ranks by: the query's sort key, the work cycles when it
// sorts by name. Every figure is a count, so a side's value is exact.
[[nodiscard]] std::uint64_t ranking_figure(SortBy sort_by, const GroupSummary& group) noexcept;

// `changed` - `base` exactly, saturated to the int64 range.
[[nodiscard]] std::int64_t signed_change(std::uint64_t base, std::uint64_t changed) noexcept;

// 100 * (changed - base) / base; nothing when base is 0.
[[nodiscard]] std::optional<double> percent_change(std::uint64_t base,
                                                   std::uint64_t changed) noexcept;

// One group of either capture.
struct GroupChange {
  std::string name;
  Dimensions dimensions;
  std::optional<GroupSummary> base;     // nothing: only in the changed capture
  std::optional<GroupSummary> changed;  // nothing: only in the base capture
  std::uint64_t base_figure = 0;        // ranking_figure of each side, 0 when absent
  std::uint64_t changed_figure = 0;
  std::int64_t change = 0;                 // signed_change of the two figures
  std::optional<double> percent;           // percent_change of the two figures
  std::optional<RankTest> test;            // on both sides' durations, when both have enough
  std::optional<double> adjusted_p_value;  // Holm over every tested group
  ChangeStatus status = ChangeStatus::Same;
  bool operator==(const GroupChange&) const = default;
};

// What both captures say as a whole.
struct DiffSide {
  std::uint64_t clock_hz = 0;
  std::uint64_t tile_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t matched_sample_count = 0;
  std::uint64_t profile_span_cycles = 0;
  std::uint64_t figure_total = 0;  // ranking figures summed over every group (maximum: the largest)
  bool operator==(const DiffSide&) const = default;
};

struct DiffReport {
  Query query;          // as asked, limit included
  DiffOptions options;  // threads as given
  DiffSide base;
  DiffSide changed;
  std::uint64_t tested_groups = 0;  // groups with a test: the Holm family
  // Every group of either side (cut to query.limit when it has one), the
  // largest |change| first, then the status in enumeration order, then the
  // name byte by byte: a total order.
  std::vector<GroupChange> groups;
  bool operator==(const DiffReport&) const = default;
};

// The diff of two whole-capture partials of one query (limit and sample
// limit ignored: every group is compared, none listed). A group is slower
// (faster) when its adjusted p-value is below options.alpha and the changed
// side tends to be longer (shorter); untested and unmoved groups are the
// same within noise. Fails when a partial does not cover its whole capture
// or is not of `query`.
[[nodiscard]] std::expected<DiffReport, std::string> diff_partials(QueryPartial base,
                                                                   QueryPartial changed,
                                                                   const DiffOptions& options);

// The same from two captures, both scanned at once on options.threads.
[[nodiscard]] DiffReport diff_captures(const ColumnarProfile& base, const ColumnarProfile& changed,
                                       const Query& query, const DiffOptions& options);
[[nodiscard]] DiffReport diff_captures(const ProfileReport& base, const ProfileReport& changed,
                                       const Query& query, const DiffOptions& options);

// One calibration key of either database.
struct KeyChange {
  CalibrationKey key;
  std::optional<CalibrationMeasurement> base;
  std::optional<CalibrationMeasurement> changed;
  std::int64_t median_change = 0;          // signed change of median_cycles
  std::optional<double> median_percent;    // percent_change of median_cycles
  std::optional<RankTest> test;            // when both sides' cycles are known and enough
  std::optional<double> adjusted_p_value;  // Holm over every tested key
  ChangeStatus status = ChangeStatus::Same;
  bool operator==(const KeyChange&) const = default;
};

struct CalibrationDiff {
  std::uint64_t tested_keys = 0;
  // Every key of either database: the largest |median_change * changed
  // samples| (base samples for a key only in base) first, then the status,
  // then the key.
  std::vector<KeyChange> keys;
  bool operator==(const CalibrationDiff&) const = default;
};

// The diff of two databases. `base_cycles` / `changed_cycles` hold the
// per-invocation cycle histograms of some of the keys (ascending key, as a
// CalibrationPartial holds them; empty when a database carries none): a key
// is tested only when both sides hold its histogram.
[[nodiscard]] CalibrationDiff diff_calibrations(const CalibrationDatabase& base,
                                                const CalibrationDatabase& changed,
                                                std::span<const CalibrationCycles> base_cycles,
                                                std::span<const CalibrationCycles> changed_cycles,
                                                const DiffOptions& options);

}  // namespace kadu_profile
