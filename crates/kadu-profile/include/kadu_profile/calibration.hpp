#pragma once

#include "kadu_profile/records.hpp"

#include <concepts>
#include <expected>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_profile {

// CalibrationKey, CalibrationMeasurement and CalibrationDatabase are records
// (kadu_package/calibration_records.hpp), named here by records.hpp.

// Merges the compute samples of `reports` into per-kernel statistics of one
// invocation, keyed by kernel and metadata other than "reason", "value" and
// "invocations". Fails only with "at least one profile is required" or
// "profile clock frequencies differ".
[[nodiscard]] std::expected<CalibrationDatabase, std::string> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id);

// The same database from the column form of the captures. Reads each
// distinct kernel text and metadata list of a capture once and bins samples
// by integer ids, in about 12 bytes per sample of the largest capture of
// working memory; a capture's cycles are kept only as a histogram per key
// (calibration_partial() in partial.hpp) once it has been read.
[[nodiscard]] std::expected<CalibrationDatabase, std::string> calibrate_columnar_profiles(
    std::span<const ColumnarProfile> profiles, std::string_view target, std::string_view build_id);

// calibrate_columnar_profiles under the common name, for any contiguous run
// of ColumnarProfile (a vector, an array, a span). A template, so that a call
// with `{}` still means the ProfileReport overload, as it always has.
template <std::ranges::contiguous_range Profiles>
requires std::same_as<std::ranges::range_value_t<Profiles>, ColumnarProfile>
[[nodiscard]] std::expected<CalibrationDatabase, std::string> calibrate_profiles(
    const Profiles& profiles, std::string_view target, std::string_view build_id) {
  return calibrate_columnar_profiles(std::span<const ColumnarProfile>(profiles), target, build_id);
}

}  // namespace kadu_profile
