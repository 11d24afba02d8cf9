#pragma once

// A diff for people (an aligned table) and for spreadsheets (CSV); the JSON
// form is diff_json.hpp.

#include "diff/diff_json.hpp"

#include <kadu_profile/diff.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kadu_tool {

// How a diff table is laid out.
struct DiffLayout {
  // The display columns the table must fit (as TableLayout::width), or
  // nothing for every column.
  std::optional<std::size_t> width;
  // A line under the heading saying why only some groups are shown (the
  // gate's), or empty.
  std::string selection;
  // The status of every group (key) compared, before the gate or --limit
  // cut them, for the tally in the heading; empty: those shown.
  std::vector<kadu_profile::ChangeStatus> statuses;
};

// `diff` as a heading naming both captures (tiles, samples, span, clock),
// a line saying how groups were grouped, ranked and tested with the tally
// of statuses, the groups as an aligned table (each side's ranking figure,
// the signed change and percent, the shift with its interval, the adjusted
// p-value, and both sides' sample counts, p50, p95 and maximum, each pair in one cell), and a
// total line: both spans and both ranking-figure totals with their change.
[[nodiscard]] std::string render_diff_table(const kadu_profile::DiffReport& diff,
                                            const DiffNames& names, const DiffLayout& layout);

// `diff` as CSV, one row per group in its order: name, status, both ranking
// figures, change, percent, every figure of each side's group as
// base_FIELD and new_FIELD (empty when the side has no such group), the
// test's fields (empty when untested), then one dimensions.NAME column per
// dimension name.
[[nodiscard]] std::string render_diff_csv(const kadu_profile::DiffReport& diff);

// The calibration key diff `diff` of `databases` for people: a heading
// naming both databases (target, build, clock, measurements), how keys were
// tested with the tally of statuses, and the keys as an aligned table (each
// side's median, the signed change and percent, shift and adjusted p-value,
// both sample counts, p95 and maximum).
[[nodiscard]] std::string render_key_diff_table(const kadu_profile::CalibrationDiff& diff,
                                                const CalibrationSides& databases,
                                                const DiffNames& names,
                                                const kadu_profile::DiffOptions& options,
                                                const DiffLayout& layout);

// The key diff as CSV, one row per key: kernel, status, median change and
// percent, every statistic of each side as base_FIELD and new_FIELD, the
// test's fields, then one dimensions.NAME column per dimension name.
[[nodiscard]] std::string render_key_diff_csv(const kadu_profile::CalibrationDiff& diff);

}  // namespace kadu_tool
