// kadu: the command line of the profile analysis library. Each subcommand
// reads profile files, calls one library operation and formats its result.
#include "commands.hpp"
#include "failure.hpp"
#include "name_hints.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_io/output_file.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_tool {
namespace {

// `text` with each of its lines made printable and opened with "kadu: ",
// the form of every message the tool writes itself. Messages quote what
// they repeat, escaped and cut; this is the last guard for any piece that
// reached a message some other way, and it leaves escaped text unchanged.
std::string message_lines(std::string_view text) {
  std::string out;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += "kadu: " + kadu_io::printable(text.substr(start, end - start));
    if (end < text.size()) {
      out += '\n';
    }
    start = end + 1;
  }
  return out;
}

// `status`, unless what went to standard output through the C and C++
// streams (help, version) could not all be written: then a message and 1,
// as for any output that fails. Output written with OutputFile reports its
// own failures.
int finish_standard_output(int status) {
  errno = 0;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0 && std::cout.good()) {
    return status;
  }
  // A failed flush says why; a failure seen earlier left only its flag.
  const int error = errno != 0 ? errno : EIO;
  fmt::print(stderr, "kadu: cannot write standard output: {}\n", std::strerror(error));
  return status == 0 ? 1 : status;
}

// Every flag of `app` and its subcommands refuses a value: CLI11 would take
// --shared-clock=2 or --help=0 as the flag given.
void refuse_flag_values(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) {
    if (option->get_expected_max() == 0) {  // a flag
      option->disable_flag_override();
    }
  }
  for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    refuse_flag_values(*command);
  }
}

// The first word before the command that is no option of kadu itself, which
// CLI11 would report only as a missing command; nothing when there is none.
std::optional<std::string_view> unknown_leading_option(int argc, char** argv) {
  for (int index = 1; index < argc && argv[index][0] == '-'; ++index) {
    const std::string_view word = argv[index];
    if (word != "-h" && word != "--help" && word != "--version") {
      return word;
    }
  }
  return std::nullopt;
}

// Every spelling of the options of `command`, with their dashes.
std::vector<std::string> flag_names(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      names.push_back("--" + name);
    }
    for (const std::string& name : option->get_snames()) {
      names.push_back("-" + name);
    }
  }
  return names;
}

// A line "PREFIX: "--grup-by" is no option here; did you mean --group-by?" for
// each of `extras` (the words CLI11 found no place for) that looks like a flag
// of `command` spelt wrong.
std::string flag_hints(const CLI::App& command, const std::vector<std::string>& extras,
                       std::string_view prefix) {
  const std::vector<std::string> names = flag_names(command);
  const std::vector<std::string_view> views(names.begin(), names.end());
  std::string hints;
  for (const std::string& extra : extras) {
    if (!extra.starts_with('-')) {
      continue;
    }
    if (auto meant = likely_name(extra, views)) {
      hints += fmt::format("{}: {} is no option here; did you mean {}?\n", prefix,
                           kadu_io::quoted(extra.substr(0, extra.find('='))), *meant);
    }
  }
  return hints;
}

// What an unknown option before the command likely meant, ending in "; ":
// kadu's own --version spelt wrong, or an option of the commands (--quiet,
// say), which goes after the command: `named`, the command given, when it
// takes the option. Empty when neither.
std::string leading_option_hint(std::string_view option, std::string_view named,
                                const std::vector<Command>& commands) {
  const std::string_view flag = option.substr(0, option.find('='));
  std::vector<const Command*> order;
  for (const Command& command : commands) {
    order.insert(command.app->get_name() == named ? order.begin() : order.end(), &command);
  }
  for (const Command* command : order) {
    const std::vector<std::string> names = flag_names(*command->app);
    if (std::ranges::find(names, flag) != names.end()) {
      return fmt::format("{} belongs after the command, as in 'kadu {} {}'; ", flag,
                         command->app->get_name(), flag);
    }
  }
  constexpr std::string_view k_own[] = {"--help", "--version"};
  if (auto meant = likely_name(option, k_own)) {
    return fmt::format("did you mean {}? ", *meant);
  }
  return "";
}

// The first word that is no option: the command, if one was given.
std::string_view named_command(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    if (argv[index][0] != '-') {
      return argv[index];
    }
  }
  return {};
}

constexpr std::string_view k_version = "kadu 0.1.0";

constexpr std::string_view k_metrics_footer =
    "Every figure kadu prints is defined, with worked examples, in docs/metrics.md.";

int run(int argc, char** argv) {
  CLI::App kadu("kadu: analyse cycle-level execution profiles of a tiled many-core processor",
                "kadu");
  kadu.set_version_flag("--version", std::string(k_version));
  kadu.require_subcommand(1);
  const std::vector<Command> commands = {
      add_query_command(kadu),     add_diff_command(kadu),  add_roles_command(kadu),
      add_calibrate_command(kadu), add_trace_command(kadu), add_generate_command(kadu),
      add_convert_command(kadu),   add_serve_command(kadu), add_report_command(kadu)};
  // CLI11 would only say that a subcommand is required.
  std::string known;
  std::vector<std::string_view> command_names;
  bool found = false;
  for (const Command& command : commands) {
    known += (known.empty() ? "" : ", ") + command.app->get_name();
    command_names.push_back(command.app->get_name());
    found = found || (argc > 1 && command.app->get_name() == argv[1]);
  }
  refuse_flag_values(kadu);
  // Every help names where its figures are defined.
  kadu.footer(std::string(k_metrics_footer));
  for (const Command& command : commands) {
    // After what a command says of itself there (diff's exit statuses).
    const std::string own = command.app->get_footer();
    command.app->footer((own.empty() ? "" : own + "\n") + std::string(k_metrics_footer));
  }
  // Written here rather than by CLI11, which flushes std::cout at once and
  // so loses the reason when that fails.
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    fmt::print(stdout, "{}\n", k_version);
    return 0;
  }
  if (auto option = unknown_leading_option(argc, argv)) {
    fmt::print(stderr,
               "kadu: unknown option {}; {}options: --help, --version; commands: {}\nRun 'kadu "
               "--help' for usage.\n",
               kadu_io::quoted(*option),
               leading_option_hint(*option, named_command(argc, argv), commands), known);
    return k_usage_status;
  }
  if (argc > 1 && argv[1][0] != '-' && !found) {
    const auto meant = likely_name(argv[1], command_names);
    fmt::print(stderr, "kadu: unknown command {}; {}commands: {}\nRun 'kadu --help' for usage.\n",
               kadu_io::quoted(argv[1]),
               meant ? fmt::format("did you mean {}? ", *meant) : std::string(), known);
    return k_usage_status;
  }
  try {
    kadu.parse(argc, argv);
  } catch (const CLI::Success& done) {
    return kadu.exit(done);  // --help or --version; main checks that they were written
  } catch (const CLI::ParseError& error) {
    std::string command = "kadu";
    const CLI::App* chosen_app = &kadu;
    for (const CLI::App* chosen : kadu.get_subcommands()) {
      command += " " + chosen->get_name();
      chosen_app = chosen;
    }
    // CLI11 suggests nothing for a word it does not know.
    const std::string hints = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr
                                  ? flag_hints(*chosen_app, kadu.remaining(true), command)
                                  : std::string();
    fmt::print(stderr, "{}: {}\n{}Run '{} --help' for usage.\n", command,
               kadu_io::message_text(error.what(), k_parse_message_characters), hints, command);
    return k_usage_status;
  }
  for (const Command& command : commands) {
    if (command.app->parsed()) {
      auto outcome = command.run();
      if (!outcome) {
        fmt::print(stderr, "{}\n", message_lines(outcome.error().text));
        return outcome.error().exit_status;
      }
      return 0;
    }
  }
  return k_usage_status;  // require_subcommand(1) makes this unreachable
}

}  // namespace
}  // namespace kadu_tool

int main(int argc, char** argv) {
  // An interrupted write then leaves no temporary file behind; should the
  // handlers fail to install, every output is still whole or absent.
  (void)kadu_io::remove_temporary_files_on_signals();
  try {
    return kadu_tool::finish_standard_output(kadu_tool::run(argc, argv));
  } catch (const std::bad_alloc&) {
    std::fputs("kadu: out of memory\n", stderr);
  } catch (const std::exception& error) {
    // Such a text may hold a file name (std::filesystem_error's do). Making
    // it printable takes memory, which may be what ran out.
    try {
      std::fprintf(stderr, "kadu: %s\n",
                   kadu_io::message_text(error.what(), kadu_io::k_message_path_characters).c_str());
    } catch (const std::bad_alloc&) {
      std::fputs("kadu: out of memory\n", stderr);
    }
  }
  return 1;
}
