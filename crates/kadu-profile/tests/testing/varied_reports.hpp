#pragma once

#include <kadu_profile/kadu_profile.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace kadu_profile::testing {

// A report at `clock_hz` drawn from `seed`, for checking the column form of a
// capture against its records: empty tiles, physical numbers that repeat,
// every kind, kernels that are empty or
// repeat, metadata lists that repeat and repeat names within themselves
// ("reason", "value" and "invocations" among them), overlapping, reversed and
// clamped activities in short windows, and readings across the counter's wrap.
[[nodiscard]] ProfileReport varied_report(std::uint64_t seed, std::uint64_t clock_hz);

// `report` in column form as to_columnar builds it, and with chunks of at
// most two samples and three values (or the most activities of one step, if
// more), which split tiles and so pull a tile's samples and activities from
// several chunks.
[[nodiscard]] std::vector<ColumnarProfile> columnar_forms(const ProfileReport& report);

// The same forms of several reports, as lists of profiles to be taken
// together: forms[form][report]. No reports give one empty list per form.
[[nodiscard]] std::vector<std::vector<ColumnarProfile>> columnar_forms_of_each(
    std::span<const ProfileReport> reports);

}  // namespace kadu_profile::testing
