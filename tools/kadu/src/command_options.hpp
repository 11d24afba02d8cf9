#pragma once

#include <kadu_json/read_options.hpp>

#include <CLI/CLI.hpp>

#include <cstdint>

#include <string>
#include <vector>

namespace kadu_tool {

// How a command reads its profiles.
struct InputOptions {
  std::uint64_t max_input_bytes = kadu_json::k_default_max_input_bytes;
  // --quiet: no progress line while reading, and no notes or summary.
  bool quiet = false;
};

// A check that the value is one of `names`, refused as "VALUE not in
// {a,b}" with VALUE printable, whatever bytes it holds.
CLI::Validator one_of(std::vector<std::string> names);
// Adds the required positional PROFILE, the file a command reads ("-":
// standard input), and the options of reading it (add_input_options).
CLI::Option* add_profile_argument(CLI::App& command, std::string& profile, InputOptions& input);
// Adds `--max-input-size SIZE`, the limit on a profile's size after
// decompression, and --quiet (add_quiet_option), for a command that reads
// profiles.
void add_input_options(CLI::App& command, InputOptions& input);
// Adds `-q,--quiet`, which silences progress lines, notes and summaries on
// standard error (warnings and errors still show).
void add_quiet_option(CLI::App& command, bool& quiet);
// Adds `--shared-clock`: offsets from the common origin, no entry-span crop.
// One flag for every command that prints or takes offsets, so they agree.
void add_shared_clock_flag(CLI::App& command, bool& shared_clock);
// Writes each of `notes` to standard error as "kadu: note: ...".
void print_notes(const std::vector<std::string>& notes);
// Adds `--format`, limited to `allowed` (spellings from k_format_names).
CLI::Option* add_format_option(CLI::App& command, std::string& format,
                               const std::vector<std::string>& allowed);
// Adds `--indent N`, the spaces per nesting level of JSON output, as text
// for parse_indent.
CLI::Option* add_indent_option(CLI::App& command, std::string& indent);
// Adds `-o,--output FILE`; `required` for commands whose output is a file.
CLI::Option* add_output_option(CLI::App& command, std::string& output, bool required);

}  // namespace kadu_tool
