#pragma once

#include "failure.hpp"

#include <kadu_package/kadu_package.hpp>

#include <string>

namespace kadu_tool {

// Reads the profile file at `path`, with a progress line on standard error
// when the read runs long and standard error is a terminal.
[[nodiscard]] Outcome<kadu_package::ProfileReport> load_profile(const std::string& path);

}  // namespace kadu_tool
