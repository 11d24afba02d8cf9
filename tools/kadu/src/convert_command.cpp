/*
 * Implements the convert subcommand, which loads one profile and writes it again in the form that
 * the output's name picks. add_convert_command binds the options to a shared argument struct and
 * returns the callback that runs after parsing. run_convert then checks the arguments, loads the
 * profile and hands it to the writer, and the first failure ends the run.
 */
#include "arguments.hpp"
#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "output.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_json/profile_file.hpp>

#include <chrono>
#include <filesystem>
#include <memory>

namespace kadu_tool {
namespace {

struct ConvertArguments {
  std::string profile;
  InputOptions input;
  std::string output;
  // Kept as text for parse_indent; this initial value is also the default that the help shows.
  std::string indent = "0";
  bool replace_invalid_utf8 = false;
};

Outcome<void> run_convert(const ConvertArguments& arguments) {
  // Taken before the load, so that time measured from it covers reading as well as writing.
  const auto started = std::chrono::steady_clock::now();
  int indent = 0;
  // The indent and the output name are checked before the load, so a mistake in either is reported
  // without reading a large profile first.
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
  // The writer refuses to finish a copy of a .kadu capture that changed
  // while it was read, so no script takes a mixed copy as good.
  return write_profile_output(
      *profile, arguments.output,
      {.indent = indent, .replace_invalid_utf8 = arguments.replace_invalid_utf8},
      arguments.input.quiet, started);
}

}  // namespace

Command add_convert_command(CLI::App& kadu) {
  // The options refer to fields of this struct, and the returned callback shares its ownership.
  // The struct therefore outlives this function, and lasts as long as a copy of the callback does.
  auto arguments = std::make_shared<ConvertArguments>();
  CLI::App* command = kadu.add_subcommand(
      "convert",
      "Convert a profile between its forms: the output's name picks .kadu, .json.zst or JSON");
  add_profile_argument(*command, arguments->profile, arguments->input);
  add_indent_option(*command, arguments->indent);
  add_output_option(*command, arguments->output, true);
  command->add_flag("--replace-invalid-utf8", arguments->replace_invalid_utf8,
                    "Write JSON even when a text is not valid UTF-8, each byte outside a valid "
                    "sequence as U+FFFD (texts that differ only there become one); without it "
                    "such a profile is refused");
  return {command, [arguments] { return run_convert(*arguments); }};
}

}  // namespace kadu_tool
