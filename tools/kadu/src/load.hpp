#pragma once

#include "command_options.hpp"
#include "failure.hpp"

#include <kadu_package/kadu_package.hpp>

#include <string>

namespace kadu_tool {

// Reads the profile file at `path` ("-": standard input) in any of its forms
// (.kadu, JSON or zstd-compressed JSON, told apart by their first bytes),
// within the size limit of `input`, with a progress line on standard error
// when the read runs long and standard error is a terminal.
[[nodiscard]] Outcome<kadu_package::ColumnarProfile> load_profile(const std::string& path,
                                                                  const InputOptions& input);

}  // namespace kadu_tool
