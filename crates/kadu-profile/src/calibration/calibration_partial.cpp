#include "kadu_profile/partial.hpp"

#include "query/internal/duration_counts.hpp"

#include <iterator>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

// The keys of both, ascending, the cycles of a key in both merged.
std::vector<CalibrationCycles> merge_keys(std::vector<CalibrationCycles> earlier,
                                          std::vector<CalibrationCycles> later) {
  std::vector<CalibrationCycles> merged;
  merged.reserve(earlier.size() + later.size());
  auto left = earlier.begin();
  auto right = later.begin();
  while (left != earlier.end() && right != later.end()) {
    if (left->key < right->key) {
      merged.push_back(std::move(*left++));
    } else if (right->key < left->key) {
      merged.push_back(std::move(*right++));
    } else {
      left->cycles = internal::merge_counts(left->cycles, right->cycles);
      merged.push_back(std::move(*left++));
      ++right;
    }
  }
  std::move(left, earlier.end(), std::back_inserter(merged));
  std::move(right, later.end(), std::back_inserter(merged));
  return merged;
}

CalibrationMeasurement measurement(CalibrationCycles key) {
  const std::uint64_t samples = internal::total_count(key.cycles);
  return CalibrationMeasurement{
      .key = std::move(key.key),
      .samples = samples,
      .minimum_cycles = key.cycles.front().cycles,
      .median_cycles = internal::percentile_of(key.cycles, samples, 50),
      .p95_cycles = internal::percentile_of(key.cycles, samples, 95),
      .maximum_cycles = key.cycles.back().cycles,
  };
}

}  // namespace

CalibrationPartial merge_partials(CalibrationPartial earlier, CalibrationPartial later) {
  if (earlier.profile_count == 0) {
    later.keys = merge_keys(std::move(earlier.keys), std::move(later.keys));
    return later;
  }
  if (later.profile_count != 0) {
    earlier.clocks_differ =
        earlier.clocks_differ || later.clocks_differ || earlier.clock_hz != later.clock_hz;
  }
  earlier.profile_count += later.profile_count;
  earlier.keys = merge_keys(std::move(earlier.keys), std::move(later.keys));
  return earlier;
}

std::expected<CalibrationDatabase, std::string> finish_calibration(CalibrationPartial whole,
                                                                   std::string_view target,
                                                                   std::string_view build_id) {
  if (whole.profile_count == 0) {
    return std::unexpected("at least one profile is required");
  }
  if (whole.clocks_differ) {
    return std::unexpected("profile clock frequencies differ");
  }
  CalibrationDatabase database{
      .schema_version = 1,
      .target = std::string(target),
      .build_id = std::string(build_id),
      .clock_hz = whole.clock_hz,
      .measurements = {},
  };
  database.measurements.reserve(whole.keys.size());
  for (CalibrationCycles& key : whole.keys) {
    database.measurements.push_back(measurement(std::move(key)));
  }
  return database;
}

}  // namespace kadu_profile
