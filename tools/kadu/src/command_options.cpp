/*
 * Defines the options that several commands share, so that their spelling, help text and checks
 * agree. Each function binds an option to a variable of the caller, which CLI11 fills in while
 * parsing; that variable must therefore outlive the parse, and it keeps its earlier value when the
 * option is not given. Validators follow CLI11's convention: an empty string accepts the value,
 * and any other string is the error message.
 */
#include "command_options.hpp"

#include <kadu_io/message_text.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace kadu_tool {
namespace {

// An empty name is a slip (an unset variable, say), never standard output.
std::string refuse_empty_name(const std::string& name) {
  return name.empty() ? "the output file name is empty; give a file, or - for standard output" : "";
}

}  // namespace

CLI::Validator one_of(std::vector<std::string> names) {
  std::string listed = CLI::detail::generate_set(names);
  // CLI::IsMember repeats the value raw, and the parser's error keeps its
  // message as a C string: a NUL in the value (which Python can pass) would
  // end the message there. The value is shown printable, NUL as \x00.
  return CLI::Validator(
      [names = std::move(names), listed](const std::string& value) {
        // `names` and `listed` are held by the validator itself, so it stays usable after this
        // function returns.
        return std::ranges::find(names, value) != names.end()
                   ? std::string()
                   : kadu_io::printable(value) + " not in " + listed;
      },
      listed);
}

CLI::Option* add_profile_argument(CLI::App& command, std::string& profile, InputOptions& input) {
  CLI::Option* option =
      command
          .add_option("PROFILE", profile,
                      "Profile file (.kadu, .json or .json.zst; - reads standard input)")
          ->type_name("FILE")
          ->required();
  add_input_options(command, input);
  return option;
}

// Two steps handle the size. The transform rewrites the text as a count of bytes, "512M" becoming
// 536870912, and the check then sees that count, not what the user typed. This is why it can
// insist on digits only.
void add_input_options(CLI::App& command, InputOptions& input) {
  command
      .add_option("--max-input-size", input.max_input_bytes,
                  "Refuse a profile larger than SIZE after decompression (default 8G; "
                  "suffixes K, M, G, T count in 1024s)")
      ->type_name("SIZE")
      // The help text says what the validators take; their own words would repeat it.
      ->transform(CLI::AsSizeValue(false).description(""))
      ->check(CLI::Validator(
          [](const std::string& bytes) {
            // What AsSizeValue made of the text: a sign passes it unchanged.
            if (bytes.empty() || bytes.find_first_not_of("0123456789") != std::string::npos) {
              return std::string("expected a size such as 512M or 8G, got ") + bytes;
            }
            // Text made up of zeros alone, "0" or "000", is a limit of nothing and is refused
            // here.
            return bytes.find_first_not_of('0') == std::string::npos
                       ? std::string("the limit must be at least 1 byte")
                       : std::string();
          },
          ""));
  add_quiet_option(command, input.quiet);
}

void add_shared_clock_flag(CLI::App& command, bool& shared_clock) {
  command.add_flag("--shared-clock", shared_clock,
                   "Count offsets from the common origin without cropping the initial entry span");
}

void add_quiet_option(CLI::App& command, bool& quiet) {
  command.add_flag("-q,--quiet", quiet,
                   "Print no progress, notes or summary on standard error; warnings and errors "
                   "still show");
}

// Does not look at --quiet: a caller that honours it must skip the call. Standard error keeps the
// notes out of output written to standard output.
void print_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    fmt::print(stderr, "kadu: note: {}\n", kadu_io::printable(note));
  }
}

// The default shown in the help is the value `format` holds at the time of this call, so set it
// beforehand. The longer help text appears only for commands that allow csv.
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
      ->check(one_of(allowed));
}

// The value stays text here and has no validator; its range is checked when the command runs
// parse_indent. As with the format, the default must be in `indent` before the call.
CLI::Option* add_indent_option(CLI::App& command, std::string& indent) {
  return command
      .add_option("--indent", indent,
                  "Spaces per nesting level of JSON output, 0 to 8 (0: one line)")
      ->type_name("N")
      ->capture_default_str();
}

// `required` changes the help text as well as the rule. The empty-name check runs only on a name
// that was given, so when the option is optional and left out, `output` simply stays as the caller
// set it.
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
