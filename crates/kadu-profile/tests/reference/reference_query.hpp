#pragma once

// A deliberately plain query engine, written rule by rule with no hashing,
// no incremental state and no code shared with the library's engine. Slow
// (quadratic group lookup, full sorts), so only for small generated reports:
// tests and fuzz targets check the real engine against it.

#include <kadu_profile/kadu_profile.hpp>

#include <cstdint>

namespace kadu_profile::reference {

// The raw reading that becomes offset 0: the earliest first reading of a
// tile, judged by signed 32-bit distance from the first tile with a sample.
[[nodiscard]] std::uint32_t origin(const ProfileReport& report);

// Cycles from the origin to the latest first reading of a tile; 0 when no
// tile has a sample.
[[nodiscard]] std::uint64_t entry_span(const ProfileReport& report, std::uint32_t origin);

// Start, length and (exclusive) end of `sample` on the time base cut by
// `crop` cycles.
struct Placement {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint64_t end = 0;
};
[[nodiscard]] Placement place(const CycleSample& sample, std::uint32_t origin, std::uint64_t crop);

// Whether `sample` of physical tile `tile`, placed at `offset` for `length`
// cycles, passes every filter of `query`.
[[nodiscard]] bool matches(const Query& query, std::uint32_t tile, const CycleSample& sample,
                           std::uint64_t offset, std::uint32_t length);

// The report `query` should give for `report`.
[[nodiscard]] QueryReport query(const ProfileReport& report, const Query& query);

}  // namespace kadu_profile::reference
