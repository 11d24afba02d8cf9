/*
 * Merges calibration partials two at a time and turns the final one into a database. Merging keeps
 * whole histograms, since a median or p95 cannot be derived from those of the parts;
 * finish_calibration computes them once at the end. Differing clocks do not stop a merge: they are
 * carried in a flag that makes finishing fail.
 */
#include "kadu_profile/partial.hpp"

#include "calibration/internal/database.hpp"
#include "statistics/internal/duration_counts.hpp"
#include "statistics/internal/merge_by_key.hpp"

#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

// The keys of both, ascending, the cycles of a key in both merged.
std::vector<CalibrationCycles> merged_keys(std::vector<CalibrationCycles> earlier,
                                           std::vector<CalibrationCycles> later) {
  return internal::merge_by_key(
      std::move(earlier), std::move(later),
      [](const CalibrationCycles& cycles) -> const CalibrationKey& { return cycles.key; },
      [](CalibrationCycles& into, CalibrationCycles& from) {
        into.cycles = internal::merge_counts(std::move(into.cycles), std::move(from.cycles));
      });
}

// The samples of every key, or 2^64 - 1 when they count past it: when both
// partials' totals fit in 64 bits together, so does every merged count.
std::uint64_t total_samples(const CalibrationPartial& partial) noexcept {
  std::uint64_t total = 0;
  for (const CalibrationCycles& key : partial.keys) {
    for (const DurationCount& entry : key.cycles) {
      if (__builtin_add_overflow(total, entry.count, &total)) {
        return std::numeric_limits<std::uint64_t>::max();
      }
    }
  }
  return total;
}

// Needs a histogram with at least one entry, ascending by cycles, as its first and last entries
// are taken for the minimum and maximum.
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

std::expected<CalibrationPartial, std::string> merge_partials(CalibrationPartial earlier,
                                                              CalibrationPartial later) {
  std::uint64_t sum = 0;
  // Both checks run before anything is moved or added, and `sum` is otherwise unused. A total that
  // total_samples capped at 2^64 - 1 overflows here as soon as the other side has one sample.
  if (__builtin_add_overflow(earlier.profile_count, later.profile_count, &sum) ||
      __builtin_add_overflow(total_samples(earlier), total_samples(later), &sum)) {
    return std::unexpected("the partials together count past 2^64 - 1");
  }
  // With no profile counted, `earlier` has no clock to compare, so the clock and the flag are
  // those of `later`.
  if (earlier.profile_count == 0) {
    later.keys = merged_keys(std::move(earlier.keys), std::move(later.keys));
    return later;
  }
  // Clocks are compared only when both sides hold profiles. Once set, the flag survives further
  // merges, even if the next clock equals `earlier.clock_hz`.
  if (later.profile_count != 0) {
    earlier.clocks_differ =
        earlier.clocks_differ || later.clocks_differ || earlier.clock_hz != later.clock_hz;
  }
  earlier.profile_count += later.profile_count;
  earlier.keys = merged_keys(std::move(earlier.keys), std::move(later.keys));
  return earlier;
}

std::expected<CalibrationDatabase, std::string> finish_calibration(CalibrationPartial whole,
                                                                   std::string_view target,
                                                                   std::string_view build_id) {
  if (whole.profile_count == 0) {
    return std::unexpected(std::string(internal::k_no_profile));
  }
  if (whole.clocks_differ) {
    return std::unexpected(std::string(internal::k_clocks_differ));
  }
  CalibrationDatabase database{
      .schema_version = 1,
      .target = std::string(target),
      .build_id = std::string(build_id),
      .clock_hz = whole.clock_hz,
      .measurements = {},
  };
  database.measurements.reserve(whole.keys.size());
  // Measurements keep the ascending key order of the partial, which diff_calibrations relies on.
  for (CalibrationCycles& key : whole.keys) {
    database.measurements.push_back(measurement(std::move(key)));
  }
  return database;
}

}  // namespace kadu_profile
