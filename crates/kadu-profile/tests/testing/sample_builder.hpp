#pragma once

#include <kadu_profile/kadu_profile.hpp>

#include <cstdint>
#include <string_view>

namespace kadu_profile::testing {

// A sample of `kind` running `kernel` from raw reading `start` to `end`, with
// local index and phase `phase`, epoch 0, operation "operation <phase>" and one
// metadata entry "block" = "<phase>". Checks nothing: `end` may precede `start`.
[[nodiscard]] CycleSample sample(std::uint32_t phase, ProfileStepKind kind, std::string_view kernel,
                                 std::uint32_t start, std::uint32_t end);

}  // namespace kadu_profile::testing
