#pragma once

// The calibration database as plain records: what calibration computes
// (kadu_profile/calibration.hpp) and what its document holds
// (kadu_json/calibration_document.hpp), so that the file layer can read and
// write it without the analysis library.

#include "kadu_package/duration_count.hpp"

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kadu_package {

// Named attributes of a group or a calibration key, keys ordered byte by byte.
using Dimensions = std::map<std::string, std::string>;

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

// The cycles per invocation of one calibration key.
struct CalibrationCycles {
  CalibrationKey key;
  std::vector<DurationCount> cycles;  // ascending cycles, distinct, counts >= 1
  bool operator==(const CalibrationCycles&) const = default;
};

struct CalibrationDatabase {
  std::uint32_t schema_version = 1;
  std::string target;
  std::string build_id;
  std::uint64_t clock_hz = 0;
  std::vector<CalibrationMeasurement> measurements;  // ascending key order
  bool operator==(const CalibrationDatabase&) const = default;
};

}  // namespace kadu_package
