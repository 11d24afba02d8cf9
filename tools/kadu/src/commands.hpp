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
Command add_diff_command(CLI::App& kadu);
Command add_roles_command(CLI::App& kadu);
Command add_calibrate_command(CLI::App& kadu);
Command add_trace_command(CLI::App& kadu);
Command add_generate_command(CLI::App& kadu);
Command add_convert_command(CLI::App& kadu);
Command add_serve_command(CLI::App& kadu);
Command add_report_command(CLI::App& kadu);

}  // namespace kadu_tool
