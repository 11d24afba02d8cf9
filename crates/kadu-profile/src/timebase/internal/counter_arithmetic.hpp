#pragma once

// Internal to kadu_profile: not part of the public API.

#include "kadu_profile/placement.hpp"
#include "kadu_profile/records.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

// Inline forms of the per-sample arithmetic on the 32-bit cycle counter, for
// the query's hot loop; the public time-base functions are defined through
// them.
namespace kadu_profile::internal {

inline std::uint64_t saturating_sub(std::uint64_t value, std::uint64_t amount) noexcept {
  return value > amount ? value - amount : 0;
}

// Distance forward from `base` to `reading`, modulo 2^32. Unsigned arithmetic
// wraps, which is exactly the counter's own modulus.
inline std::uint64_t forward_distance(std::uint32_t base, std::uint32_t reading) noexcept {
  return static_cast<std::uint32_t>(reading - base);
}

// A sample's full length from its two readings, end minus start modulo 2^32,
// before any crop.
inline std::uint32_t duration(std::uint32_t start_cycle, std::uint32_t end_cycle) noexcept {
  return end_cycle - start_cycle;
}

inline std::uint32_t duration(const CycleSample& sample) noexcept {
  return duration(sample.start_cycle, sample.end_cycle);
}

// raw_offset and the duration are both below 2^32, so their sum cannot
// overflow 64 bits; the cut saturates at 0.
inline std::uint64_t cropped_end(std::uint32_t start_cycle, std::uint32_t end_cycle,
                                 std::uint32_t shared_base, std::uint64_t crop) noexcept {
  return saturating_sub(
      forward_distance(shared_base, start_cycle) + duration(start_cycle, end_cycle), crop);
}

inline std::uint64_t cropped_end(const CycleSample& sample, std::uint32_t shared_base,
                                 std::uint64_t crop) noexcept {
  return cropped_end(sample.start_cycle, sample.end_cycle, shared_base, crop);
}

// Where a sample read as starting at `start_cycle` starts on the cropped
// common time base; the crop saturates at 0.
inline std::uint64_t start_offset(std::uint32_t start_cycle, std::uint32_t shared_base,
                                  std::uint64_t crop) noexcept {
  return saturating_sub(forward_distance(shared_base, start_cycle), crop);
}

// The placement of a sample read as `start_cycle` and `end_cycle`: the same
// arithmetic for a record and for a row of the columns.
inline SamplePlacement place_sample(std::uint32_t start_cycle, std::uint32_t end_cycle,
                                    std::uint32_t shared_base, std::uint64_t crop) noexcept {
  const std::uint64_t offset = start_offset(start_cycle, shared_base, crop);
  const std::uint64_t end = cropped_end(start_cycle, end_cycle, shared_base, crop);
  // end - offset never exceeds the sample's duration, which fits 32 bits; the
  // clamp only guards the conversion.
  const std::uint64_t sample_duration = std::min<std::uint64_t>(
      saturating_sub(end, offset), std::numeric_limits<std::uint32_t>::max());
  return {offset, static_cast<std::uint32_t>(sample_duration)};
}

inline SamplePlacement place_sample(const CycleSample& sample, std::uint32_t shared_base,
                                    std::uint64_t crop) noexcept {
  return place_sample(sample.start_cycle, sample.end_cycle, shared_base, crop);
}

}  // namespace kadu_profile::internal
