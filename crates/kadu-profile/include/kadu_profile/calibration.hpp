#pragma once

#include "kadu_profile/records.hpp"

#include <compare>
#include <concepts>
#include <cstdint>
#include <expected>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_profile {

// One measured kernel configuration; ordered by kernel, then by dimensions as
// sequences of (name, value) pairs, all byte by byte.
struct CalibrationKey {
  std::string kernel;
  Dimensions dimensions;
  auto operator<=>(const CalibrationKey&) const = default;
  bool operator==(const CalibrationKey&) const = default;
};

// Per-invocation cycle statistics of one key.
struct CalibrationMeasurement {
  CalibrationKey key;
  std::uint64_t samples = 0;
  std::uint32_t minimum_cycles = 0;
  std::uint32_t median_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;
  bool operator==(const CalibrationMeasurement&) const = default;
};

struct CalibrationDatabase {
  std::uint32_t schema_version = 1;
  std::string target;
  std::string build_id;
  std::uint64_t clock_hz = 0;
  std::vector<CalibrationMeasurement> measurements;  // ascending key order
  bool operator==(const CalibrationDatabase&) const = default;
};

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
