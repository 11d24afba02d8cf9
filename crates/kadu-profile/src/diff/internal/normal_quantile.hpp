#pragma once

// Internal to kadu_profile: not part of the public API.

namespace kadu_profile::internal {

// The standard normal distribution's quantile of `probability` in (0, 1),
// to the precision of a double: a rational first guess refined by one
// Halley step against std::erfc.
[[nodiscard]] double normal_quantile(double probability) noexcept;

// The chance a standard normal value lies farther from 0 than `z`.
[[nodiscard]] double two_sided_normal_tail(double z) noexcept;

}  // namespace kadu_profile::internal
