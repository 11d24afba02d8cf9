#include "command_options.hpp"

#include <algorithm>

namespace kadu_tool {
namespace {

// An empty name is a slip (an unset variable, say), never standard output.
std::string refuse_empty_name(const std::string& name) {
  return name.empty() ? "the output file name is empty; give a file, or - for standard output" : "";
}

}  // namespace

CLI::Option* add_profile_argument(CLI::App& command, std::string& profile) {
  return command.add_option("PROFILE", profile, "Profile file (.kadu, .json or .json.zst)")
      ->type_name("FILE")
      ->required();
}

CLI::Option* add_format_option(CLI::App& command, std::string& format,
                               const std::vector<std::string>& allowed) {
  const bool csv = std::ranges::find(allowed, "csv") != allowed.end();
  return command
      .add_option("--format", format,
                  csv ? "Output format; csv escapes control characters in texts and puts ' before "
                        "a text that starts with =, +, -, @, tab or CR, so spreadsheets read no "
                        "formula"
                      : "Output format")
      ->capture_default_str()
      ->check(CLI::IsMember(allowed));
}

CLI::Option* add_output_option(CLI::App& command, std::string& output, bool required) {
  CLI::Option* option = command.add_option(
      "-o,--output", output,
      required ? "Output file, or - for standard output; a file is written whole or not at all, "
                 "zstd-compressed if it ends in .zst"
               : "Output file instead of standard output (-); written whole or not at all");
  option->type_name("FILE")->check(CLI::Validator(refuse_empty_name, ""));
  if (required) {
    option->required();
  }
  return option;
}

}  // namespace kadu_tool
