#include "kadu_profile/calibration.hpp"

#include "kadu_profile/group_summary.hpp"
#include "kadu_profile/timebase.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <ranges>

namespace kadu_profile {
namespace {

constexpr std::string_view k_invocations = "invocations";

// One or more ASCII digits, after at most one plus sign, up to 4294967295;
// leading zeros allowed. Anything else does not parse.
std::optional<std::uint32_t> parse_invocations(std::string_view text) noexcept {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

// The divisor of a sample: only the first "invocations" entry counts, and a
// count that is absent, unparsable or 0 stands for one invocation.
std::uint32_t invocations_of(const ProfileStep& step) noexcept {
  const auto entry = std::ranges::find(step.metadata, k_invocations, &ProfileMetadata::name);
  if (entry == step.metadata.end()) {
    return 1;
  }
  return std::max<std::uint32_t>(parse_invocations(entry->value).value_or(1), 1);
}

bool describes_kernel(std::string_view name) noexcept {
  return name != "reason" && name != "value" && name != k_invocations;
}

Dimensions dimensions_of(const ProfileStep& step) {
  Dimensions dimensions;
  for (const ProfileMetadata& entry : step.metadata) {
    if (describes_kernel(entry.name)) {
      dimensions.insert_or_assign(entry.name, entry.value);  // the last duplicate wins
    }
  }
  return dimensions;
}

std::uint32_t cycles_per_invocation(const CycleSample& sample) noexcept {
  const std::uint32_t invocations = invocations_of(sample.step);
  // Ceiling division in 64 bits so duration + invocations - 1 cannot wrap.
  return static_cast<std::uint32_t>((std::uint64_t{duration(sample)} + invocations - 1) /
                                    invocations);
}

CalibrationMeasurement measurement(CalibrationKey key, std::vector<std::uint32_t>& cycles) {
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

std::expected<CalibrationDatabase, std::string> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id) {
  if (reports.empty()) {
    return std::unexpected(std::string("at least one profile is required"));
  }
  const std::uint64_t clock_hz = reports.front().clock_hz;
  if (std::ranges::any_of(reports, [clock_hz](const ProfileReport& report) {
        return report.clock_hz != clock_hz;
      })) {
    return std::unexpected(std::string("profile clock frequencies differ"));
  }

  std::map<CalibrationKey, std::vector<std::uint32_t>> cycles_by_key;
  for (const ProfileReport& report : reports) {
    for (const TileProfile& tile : report.tiles) {
      for (const CycleSample& sample : tile.samples) {
        if (sample.step.kind != ProfileStepKind::Compute || sample.step.kernel.empty()) {
          continue;
        }
        CalibrationKey key{sample.step.kernel, dimensions_of(sample.step)};
        cycles_by_key[std::move(key)].push_back(cycles_per_invocation(sample));
      }
    }
  }

  CalibrationDatabase database{
      .schema_version = 1,
      .target = std::string(target),
      .build_id = std::string(build_id),
      .clock_hz = clock_hz,
      .measurements = {},
  };
  database.measurements.reserve(cycles_by_key.size());
  for (auto& [key, cycles] : cycles_by_key) {
    database.measurements.push_back(measurement(key, cycles));
  }
  return database;
}

}  // namespace kadu_profile
