#include "calibration/internal/database.hpp"

#include "kadu_profile/group_summary.hpp"

#include <cassert>
#include <utility>

namespace kadu_profile::internal {
namespace {

CalibrationMeasurement measurement(CalibrationKey key, std::span<std::uint32_t> cycles) {
  std::ranges::sort(cycles);
  return CalibrationMeasurement{
      .key = std::move(key),
      .samples = cycles.size(),
      .minimum_cycles = cycles.front(),
      .median_cycles = percentile(cycles, 50),
      .p95_cycles = percentile(cycles, 95),
      .maximum_cycles = cycles.back(),
  };
}

}  // namespace

CalibrationDatabase calibration_database(std::string_view target, std::string_view build_id,
                                         std::uint64_t clock_hz, std::vector<KeyCycles> keys) {
  CalibrationDatabase database{
      .schema_version = 1,
      .target = std::string(target),
      .build_id = std::string(build_id),
      .clock_hz = clock_hz,
      .measurements = {},
  };
  database.measurements.reserve(keys.size());
  for (KeyCycles& key : keys) {
    assert(!key.cycles.empty());
    database.measurements.push_back(measurement(std::move(key.key), key.cycles));
  }
  return database;
}

}  // namespace kadu_profile::internal
