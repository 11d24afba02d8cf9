#pragma once

#include "failure.hpp"

#include <CLI/CLI.hpp>

#include <functional>

namespace kadu_tool {

// One subcommand: its command-line definition, and what runs when it is the
// one chosen (after its arguments have been parsed).
struct Command {
  CLI::App* app = nullptr;
  std::function<Outcome<void>()> run;
};

Command add_query_command(CLI::App& kadu);
Command add_roles_command(CLI::App& kadu);
Command add_calibrate_command(CLI::App& kadu);
Command add_trace_command(CLI::App& kadu);
Command add_generate_command(CLI::App& kadu);

// Adds the required positional PROFILE, the file a command reads.
CLI::Option* add_profile_argument(CLI::App& command, std::string& profile);
// Adds `--format`, limited to `allowed` (spellings from k_format_names).
CLI::Option* add_format_option(CLI::App& command, std::string& format,
                               const std::vector<std::string>& allowed);
// Adds `-o,--output FILE`; `required` for commands whose output is a file.
CLI::Option* add_output_option(CLI::App& command, std::string& output, bool required);

}  // namespace kadu_tool
