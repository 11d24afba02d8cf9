/*
 * Pools the compute samples of all tiles by kernel and dimensions, then has capture_partial reduce
 * them to one partial. For several reports, calibrate_each calls calibration_partial on each and
 * merges the results.
 */
#include "kadu_profile/calibration.hpp"

#include "calibration/internal/database.hpp"
#include "calibration/internal/sample_key.hpp"
#include "kadu_profile/partial.hpp"
#include "kadu_profile/timebase.hpp"

#include <map>
#include <utility>
#include <vector>

namespace kadu_profile {

CalibrationPartial calibration_partial(const ProfileReport& report) {
  std::map<CalibrationKey, std::vector<std::uint32_t>> cycles_by_key;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      if (step.kind != ProfileStepKind::Compute || step.kernel.empty()) {
        continue;
      }
      CalibrationKey key{step.kernel, internal::dimensions_of(step.metadata)};
      cycles_by_key[std::move(key)].push_back(internal::cycles_per_invocation(
          duration(sample), internal::invocations_of(step.metadata)));
    }
  }
  // These entries only view the vectors in `cycles_by_key`, so the map must outlive the
  // capture_partial call, which sorts them in place. Walking the map also supplies the distinct,
  // ascending keys that call requires.
  std::vector<internal::KeyCycles> keys;
  keys.reserve(cycles_by_key.size());
  for (auto& [key, cycles] : cycles_by_key) {
    keys.push_back({key, cycles});
  }
  return internal::capture_partial(report.clock_hz, std::move(keys));
}

std::expected<CalibrationDatabase, std::string> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id) {
  return internal::calibrate_each(reports, target, build_id);
}

}  // namespace kadu_profile
