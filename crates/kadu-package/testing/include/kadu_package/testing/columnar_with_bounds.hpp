#pragma once

// Test-only: a report in column form with chosen chunk bounds, so that tests
// and fuzzers see chunks split at tile starts and inside tiles. Never installed.

#include <kadu_package/columnar_builder.hpp>
#include <kadu_package/kadu_package.hpp>

namespace kadu_package::testing {

// What to_columnar gives for `report`, but built with `bounds`. Every sample
// must hold at most bounds.max_values activities: a sample the builder
// refuses stops the program, as it means a broken test.
[[nodiscard]] ColumnarProfile columnar_with_bounds(const ProfileReport& report, ChunkBounds bounds);

}  // namespace kadu_package::testing
