#pragma once

// Test-only: builders of small records for kadu's tests, fuzzers and
// self-check. Never installed.

#include <kadu_package/kadu_package.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace kadu_package::testing {

// A sample of `kind` running `kernel` from raw reading `start` to `end`, with
// local index and phase `phase`, epoch 0, operation "operation <phase>" and one
// metadata entry "block" = "<phase>". Checks nothing: `end` may precede `start`.
[[nodiscard]] CycleSample sample(std::uint32_t phase, ProfileStepKind kind, std::string_view kernel,
                                 std::uint32_t start, std::uint32_t end);

// The compute sample of kernel "add" in phase 2 from reading 0 to 10, as
// sample() builds it, but carrying exactly `metadata`.
[[nodiscard]] CycleSample with_metadata(std::vector<ProfileMetadata> metadata);

// A report at `clock_hz` with one tile per entry of `tiles`, physical tiles
// numbered 0, 1, ... in that order.
[[nodiscard]] ProfileReport report_of(std::vector<std::vector<CycleSample>> tiles,
                                      std::uint64_t clock_hz = 1000000000);

}  // namespace kadu_package::testing
