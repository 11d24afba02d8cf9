#pragma once

#include <kadu_profile/partial.hpp>

#include <cstdint>

namespace kadu_profile::testing {

// A query partial that passes validate(), with every field of it and of its
// query set: three groups (one with dimensions, intervals and several
// durations), and three listed samples in listing order, two of them tied
// on duration.
[[nodiscard]] QueryPartial example_query_partial();

// A calibration partial of two captures that passes validate(): two keys,
// one with dimensions.
[[nodiscard]] CalibrationPartial example_calibration_partial();

// A query partial drawn from `seed` that passes validate(): up to `groups`
// groups of varied sizes, texts with any bytes, values near the ends of
// their ranges, and every optional field of the query set or not.
[[nodiscard]] QueryPartial random_query_partial(std::uint64_t seed, std::size_t groups);

// A calibration partial drawn from `seed` that passes validate().
[[nodiscard]] CalibrationPartial random_calibration_partial(std::uint64_t seed);

}  // namespace kadu_profile::testing
