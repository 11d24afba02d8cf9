#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kadu_tool {

// Adds the required positional PROFILE, the file a command reads.
CLI::Option* add_profile_argument(CLI::App& command, std::string& profile);
// Adds `--format`, limited to `allowed` (spellings from k_format_names).
CLI::Option* add_format_option(CLI::App& command, std::string& format,
                               const std::vector<std::string>& allowed);
// Adds `--indent N`, the spaces per nesting level of JSON output, as text
// for parse_indent.
CLI::Option* add_indent_option(CLI::App& command, std::string& indent);
// Adds `-o,--output FILE`; `required` for commands whose output is a file.
CLI::Option* add_output_option(CLI::App& command, std::string& output, bool required);

}  // namespace kadu_tool
