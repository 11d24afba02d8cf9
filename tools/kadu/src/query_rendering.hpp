#pragma once

#include "time_base.hpp"

#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kadu_tool {

// How the aligned table of a report is laid out.
struct TableLayout {
  // The query's order: its figure is the one the share column shares out
  // (share_heading).
  kadu_profile::SortBy sort_by = kadu_profile::SortBy::PhaseCycles;
  // The display columns the group table must fit (a terminal's), leaving
  // out columns by their fit_rank and saying which in one line; nothing
  // shows every column (--wide, or output that is no terminal).
  std::optional<std::size_t> width;
};

// The heading of the share column for `sort_by`, which also says what the
// share is of: a group's phase cycles of the profile span ("% of span";
// also for the orders by maximum and by name, which share out nothing),
// its work cycles of every tile's whole span ("% of tile time", the span
// times the tiles), or its samples of the matched samples ("% of matched").
// Each whole holds whatever --limit leaves out; under a window, "span" is
// the part of the span inside it, as every figure is cut to it.
[[nodiscard]] std::string_view share_heading(kadu_profile::SortBy sort_by);

// A group's name for people: a phase group's "phase 1/2" (dimensions phase
// and epoch) as "phase 1 epoch 2", every other name as it is.
[[nodiscard]] std::string table_name(const std::string& name,
                                     const kadu_profile::Dimensions& dimensions);

// `report` for people: a heading line about `profile` that names the time
// base `base` its offsets count on, the groups as an aligned table (or a
// line saying why there is none) led by the share of each group in the
// ranking figure, and the listed samples, if any, as a second table.
// Numbers are rounded to the places each column shows; without a clock,
// times in ms show as "-". A group of a phase is shown as "phase 1 epoch 2"
// (its name "phase 1/2" stays in CSV and JSON).
[[nodiscard]] std::string render_table(const kadu_profile::QueryReport& report,
                                       const std::string& profile, const TimeBase& base,
                                       const TableLayout& layout = {});

// The groups of `report` as CSV, one row per group, with one column per
// dimension name after the group's own columns (see Table::csv for how texts
// are escaped). Listed samples are left out; without a clock, times in ms
// are empty cells.
[[nodiscard]] std::string render_csv(const kadu_profile::QueryReport& report);

// The fields of `group` as render_json writes each group, into an object the
// caller has opened: its name and dimensions, then every figure under its
// column's field name (times in ms null when `clock_hz` is 0).
void write_group_fields(kadu_json::JsonWriter& json, const kadu_profile::GroupSummary& group,
                        std::uint64_t clock_hz);

// `report` as one JSON document, indented by two spaces: every figure in
// full precision, the time base `base` under "time_base", groups and samples
// under the field names of their columns; without a clock, times in ms are
// null.
[[nodiscard]] std::string render_json(const kadu_profile::QueryReport& report,
                                      const TimeBase& base);

}  // namespace kadu_tool
