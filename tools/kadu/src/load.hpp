#pragma once

#include "command_options.hpp"
#include "failure.hpp"

#include <kadu_package/kadu_package.hpp>

#include <optional>
#include <string>

namespace kadu_tool {

// Reads the profile file at `path` ("-": standard input) in any of its forms
// (.kadu, JSON or zstd-compressed JSON, told apart by their first bytes),
// within the size limit of `input`, with a progress line on standard error
// when the read runs long and standard error is a terminal.
[[nodiscard]] Outcome<kadu_package::ColumnarProfile> load_profile(const std::string& path,
                                                                  const InputOptions& input);

// A failure naming the .kadu file `profile` was opened from when that file
// changed since (kadu_json::check_kadu_file_unchanged); nothing otherwise.
// A command checks after its work and before it reports success, so that
// what it computed while its input changed is an error, not an answer.
[[nodiscard]] std::optional<Failure> changed_input(const kadu_package::ColumnarProfile& profile);

}  // namespace kadu_tool
