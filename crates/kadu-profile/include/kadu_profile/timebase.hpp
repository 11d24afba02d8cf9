#pragma once

#include "kadu_profile/placement.hpp"
#include "kadu_profile/records.hpp"

#include <cstdint>
#include <span>

namespace kadu_profile {

// Where a function below takes a ColumnarProfile, it gives what its twin on a
// ProfileReport gives for to_report(profile), reading the columns in place.

// The raw reading that becomes offset 0 for every tile of `report`: the first
// reading of the tile that began earliest, judged by signed 32-bit distance
// from the first tile that holds a sample. 0 when no tile holds a sample.
// Reads only each tile's first sample.
[[nodiscard]] std::uint32_t cycle_origin(const ProfileReport& report) noexcept;
[[nodiscard]] std::uint32_t cycle_origin(const ColumnarProfile& profile) noexcept;
// The same from the first reading of every tile that holds a sample, in
// capture order: all either function reads of a capture.
[[nodiscard]] std::uint32_t cycle_origin(std::span<const std::uint32_t> first_readings) noexcept;

// Cycles from `shared_base` to the latest first reading over all tiles, each
// distance taken modulo 2^32: the stretch before every tile has begun. 0 when
// no tile holds a sample.
[[nodiscard]] std::uint64_t initial_sample_entry_span(const ProfileReport& report,
                                                      std::uint32_t shared_base) noexcept;
[[nodiscard]] std::uint64_t initial_sample_entry_span(const ColumnarProfile& profile,
                                                      std::uint32_t shared_base) noexcept;
[[nodiscard]] std::uint64_t initial_sample_entry_span(std::span<const std::uint32_t> first_readings,
                                                      std::uint32_t shared_base) noexcept;

// Length of `sample` in cycles: end minus start modulo 2^32 (0 for equal readings).
[[nodiscard]] std::uint32_t duration(const CycleSample& sample) noexcept;
// The same for a sample given by its two readings, as a column holds them.
[[nodiscard]] std::uint32_t duration(std::uint32_t start_cycle, std::uint32_t end_cycle) noexcept;

// Offset of `sample`'s start from `shared_base` on the time base cut by
// `crop` cycles, and the length left after the cut (0 when the whole sample
// lies inside it). Readings wrap modulo 2^32; the cut saturates at 0.
[[nodiscard]] SamplePlacement place_sample(const CycleSample& sample, std::uint32_t shared_base,
                                           std::uint64_t crop) noexcept;
// The same for a sample given by its two readings, as a column holds them.
[[nodiscard]] SamplePlacement place_sample(std::uint32_t start_cycle, std::uint32_t end_cycle,
                                           std::uint32_t shared_base, std::uint64_t crop) noexcept;

// The latest sample end over every sample of `report` on the time base cut by
// `crop` (zero-length samples included), 0 for a report without samples.
// One pass over all samples.
[[nodiscard]] std::uint64_t profile_span(const ProfileReport& report, std::uint32_t shared_base,
                                         std::uint64_t crop) noexcept;
[[nodiscard]] std::uint64_t profile_span(const ColumnarProfile& profile, std::uint32_t shared_base,
                                         std::uint64_t crop) noexcept;

// `cycles` in milliseconds at `clock_hz`: cycles * 1000.0 / clock_hz in double
// precision, in that order; 0.0 when `clock_hz` is 0.
[[nodiscard]] double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept;

}  // namespace kadu_profile
