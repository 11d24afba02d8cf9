/*
 * Reduces each key's cycles to a histogram, with one scratch shared by all keys; the storage
 * behind the spans must stay alive and writable during the call.
 */
#include "calibration/internal/database.hpp"

#include "statistics/internal/duration_counts.hpp"

#include <utility>

namespace kadu_profile::internal {

CalibrationPartial capture_partial(std::uint64_t clock_hz, std::vector<KeyCycles> keys) {
  CalibrationPartial partial{
      .profile_count = 1, .clock_hz = clock_hz, .clocks_differ = false, .keys = {}};
  partial.keys.reserve(keys.size());
  HistogramScratch scratch;
  for (KeyCycles& key : keys) {
    partial.keys.push_back({std::move(key.key), duration_counts(key.cycles, scratch)});
  }
  return partial;
}

}  // namespace kadu_profile::internal
