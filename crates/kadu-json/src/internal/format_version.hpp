#pragma once

// Internal to kadu_json, not part of the public API.

#include <cstdint>
#include <string_view>

namespace kadu_json::internal {

// The top-level field that gives the version of the profile format, which a
// document may leave out, and the one version there is so far.
inline constexpr std::string_view k_format_version_field = "format_version";
inline constexpr std::uint64_t k_format_version = 1;

}  // namespace kadu_json::internal
