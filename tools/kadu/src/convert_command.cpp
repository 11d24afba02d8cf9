#include "arguments.hpp"
#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "output.hpp"

#include <kadu_json/message_text.hpp>
#include <kadu_json/profile_file.hpp>

#include <filesystem>
#include <memory>

namespace kadu_tool {
namespace {

struct ConvertArguments {
  std::string profile;
  InputOptions input;
  std::string output;
  std::string indent = "0";
};

Outcome<void> run_convert(const ConvertArguments& arguments) {
  int indent = 0;
  if (auto failed = parse_indent(arguments.indent, indent)) {
    return std::unexpected(*failed);
  }
  if (auto refused = refuse_output_over_inputs(arguments.output, {{arguments.profile}})) {
    return std::unexpected(*refused);
  }
  auto profile = load_profile(arguments.profile, arguments.input);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  if (auto written = write_profile_output(*profile, arguments.output, indent); !written) {
    return written;
  }
  // The output is in place by now; a change of the input during the copy
  // still makes the command fail, so that no script takes the copy as good.
  if (auto changed = changed_input(*profile)) {
    return std::unexpected(*changed);
  }
  return {};
}

}  // namespace

Command add_convert_command(CLI::App& kadu) {
  auto arguments = std::make_shared<ConvertArguments>();
  CLI::App* command = kadu.add_subcommand(
      "convert",
      "Convert a profile between its forms: the output's name picks .kadu, .json.zst or JSON");
  add_profile_argument(*command, arguments->profile, arguments->input);
  add_indent_option(*command, arguments->indent);
  add_output_option(*command, arguments->output, true);
  return {command, [arguments] { return run_convert(*arguments); }};
}

}  // namespace kadu_tool
