#pragma once

// Internal to kadu_json, not part of the public API: the .kadu capture file
// held in memory, for the fuzzer and the tests. Every check of
// open_kadu_file applies; only the mapping is left out.

#include "kadu_json/kadu_file.hpp"

#include <kadu_package/columnar_profile.hpp>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_json::internal {

// The bytes write_kadu_file writes for `profile`; errors as it gives them,
// naming `name`.
[[nodiscard]] std::expected<std::vector<std::byte>, std::string> kadu_file_bytes(
    const kadu_package::ColumnarProfile& profile, std::string_view name = "memory");

// Opens the .kadu file held in `bytes`, as open_kadu_file opens one on
// disk; errors name `name`. `bytes` is copied once, into memory aligned for
// the message, which the profile's storage then owns.
[[nodiscard]] std::expected<kadu_package::ColumnarProfile, std::string> open_kadu_bytes(
    std::span<const std::byte> bytes, std::string_view name, const KaduOpenOptions& options = {});

}  // namespace kadu_json::internal
