#pragma once

// Test-only: reports drawn at random and their columnar profiles built with
// chosen chunk bounds, shared by the columnar tests and the .kadu file's.
// Never installed.

#include <kadu_package/kadu_package.hpp>

#include <cstdint>

namespace kadu_package::testing {

// A report drawn from `seed` (std::mt19937_64): up to five tiles, some
// empty and physical numbers repeating; texts that are empty, repeated or
// not UTF-8; repeated and distinct metadata lists, names repeating within a
// list; activities on some steps; any counter readings.
[[nodiscard]] ProfileReport random_report(std::uint64_t seed);

// `report` as ColumnarProfileBuilder builds it with `bounds`: chunks of at
// most `bounds.samples` samples opened at tile starts, forced open at
// `bounds.max_values`. Small bounds split tiles across chunks.
[[nodiscard]] ColumnarProfile columnar_with_bounds(const ProfileReport& report, ChunkBounds bounds);

}  // namespace kadu_package::testing
