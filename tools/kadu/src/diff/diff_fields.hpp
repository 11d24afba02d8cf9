#pragma once

// The words every form of a diff shares: what its ranking figure is called
// and how its noise test is described.

#include <kadu_profile/diff.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <string_view>

namespace kadu_tool {

// The field name of the figure a diff ranks by under `sort_by`
// (kadu_profile::ranking_figure): "phase_cycles", "work_cycles" (also for
// the order by name), "maximum_cycles" or "sample_count".
[[nodiscard]] std::string_view ranking_figure_field(kadu_profile::SortBy sort_by) noexcept;

// The test and shift estimate behind every p-value and interval of a diff.
inline constexpr std::string_view k_test_method =
    "Mann-Whitney U, two-sided, normal approximation, tie and continuity corrected";
inline constexpr std::string_view k_shift_method = "Hodges-Lehmann";
inline constexpr std::string_view k_correction = "holm";

}  // namespace kadu_tool
