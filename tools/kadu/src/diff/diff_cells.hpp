#pragma once

// The cells both diff tables (groups and calibration keys) show for people:
// signed changes, percentages, shifts with their interval, p-values, and the
// tally of statuses.

#include "cell.hpp"

#include <kadu_profile/diff.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kadu_tool {

// A change with its sign: "+7", "-7", "0".
[[nodiscard]] std::string signed_text(std::int64_t change);

// A percent change with its sign to two places, "+5.69%"; unknown (the base
// is 0) when there is none.
[[nodiscard]] Cell percent_cell(std::optional<double> percent);

// The shift and its interval, "+12.5 [+10, +15]"; unknown when untested.
[[nodiscard]] Cell shift_cell(const std::optional<kadu_profile::RankTest>& test);

// Both sides of one figure in one cell, "542 -> 507" ("-" for a side
// without it), as the table shows them.
[[nodiscard]] std::string pair_text(const Cell& base, const Cell& changed);

// A p-value to three significant digits ("0.0123", "1.2e-09"); unknown
// when untested.
[[nodiscard]] Cell p_value_cell(std::optional<double> p_value);

// "2 slower, 1 faster, 14 same within noise, 1 only in new": the count of
// each status that occurs, in the enumeration's order; "none" when empty.
[[nodiscard]] std::string status_tally(std::span<const kadu_profile::ChangeStatus> statuses);

// The sentence that says how changes were tested: "17 groups tested
// (Mann-Whitney U on each group's durations, Holm-corrected, alpha 0.05)".
[[nodiscard]] std::string test_sentence(std::uint64_t tested, std::string_view one,
                                        std::string_view many, double alpha);

}  // namespace kadu_tool
