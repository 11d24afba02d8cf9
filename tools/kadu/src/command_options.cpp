#include "command_options.hpp"

namespace kadu_tool {

CLI::Option* add_profile_argument(CLI::App& command, std::string& profile) {
  return command.add_option("PROFILE", profile, "Profile file (.kadu, .json or .json.zst)")
      ->type_name("FILE")
      ->required();
}

CLI::Option* add_format_option(CLI::App& command, std::string& format,
                               const std::vector<std::string>& allowed) {
  return command.add_option("--format", format, "Output format")
      ->capture_default_str()
      ->check(CLI::IsMember(allowed));
}

CLI::Option* add_indent_option(CLI::App& command, std::string& indent) {
  return command
      .add_option("--indent", indent,
                  "Spaces per nesting level of JSON output, 0 to 8 (0: one line)")
      ->type_name("N")
      ->capture_default_str();
}

CLI::Option* add_output_option(CLI::App& command, std::string& output, bool required) {
  CLI::Option* option = command.add_option(
      "-o,--output", output,
      required ? "Output file; written whole or not at all, zstd-compressed if it ends in .zst"
               : "Output file instead of standard output; written whole or not at all");
  option->type_name("FILE");
  if (required) {
    option->required();
  }
  return option;
}

}  // namespace kadu_tool
