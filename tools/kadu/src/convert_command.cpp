#include "arguments.hpp"
#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "table.hpp"

#include <kadu_json/profile_file.hpp>

#include <filesystem>
#include <memory>
#include <system_error>

namespace kadu_tool {
namespace {

struct ConvertArguments {
  std::string profile;
  std::string output;
  std::string indent = "0";
};

// True when `output` names the file `input` already is, by any path: a
// conversion would replace its own source.
bool same_file(const std::string& input, const std::string& output) {
  std::error_code error;
  return std::filesystem::equivalent(input, output, error) && !error;
}

Outcome<void> run_convert(const ConvertArguments& arguments) {
  int indent = 0;
  if (auto failed = parse_indent(arguments.indent, indent)) {
    return std::unexpected(*failed);
  }
  if (same_file(arguments.profile, arguments.output)) {
    return std::unexpected(usage_failure("\"" + printable(arguments.output) +
                                         "\" is the profile being converted; name another file"));
  }
  auto profile = load_profile(arguments.profile);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  auto written = kadu_json::write_profile_file(*profile, arguments.output, {.indent = indent});
  if (!written) {
    return std::unexpected(failure(written.error()));
  }
  return {};
}

}  // namespace

Command add_convert_command(CLI::App& kadu) {
  auto arguments = std::make_shared<ConvertArguments>();
  CLI::App* command = kadu.add_subcommand(
      "convert",
      "Convert a profile between its forms: the output's name picks .kadu, .json.zst or JSON");
  add_profile_argument(*command, arguments->profile);
  add_indent_option(*command, arguments->indent);
  add_output_option(*command, arguments->output, true);
  return {command, [arguments] { return run_convert(*arguments); }};
}

}  // namespace kadu_tool
