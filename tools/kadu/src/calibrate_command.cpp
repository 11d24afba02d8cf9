#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "output.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_json/calibration_document.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <algorithm>
#include <memory>

namespace kadu_tool {
namespace {

struct CalibrateArguments {
  std::vector<std::string> profiles;
  InputOptions input;
  std::string target;
  std::string build_id;
  std::string output;
};

Outcome<void> run_calibrate(const CalibrateArguments& arguments) {
  // Standard input can be read once: a second "-" would find it empty.
  if (std::ranges::count(arguments.profiles, std::string(k_standard_stream)) > 1) {
    return std::unexpected(
        usage_failure("standard input (-) may be named once among the profiles"));
  }
  if (auto refused = refuse_output_over_inputs(arguments.output, arguments.profiles)) {
    return std::unexpected(*refused);
  }
  std::vector<kadu_package::ColumnarProfile> profiles;
  profiles.reserve(arguments.profiles.size());
  for (const std::string& path : arguments.profiles) {
    auto profile = load_profile(path, arguments.input);
    if (!profile) {
      return std::unexpected(profile.error());
    }
    profiles.push_back(std::move(*profile));
  }
  auto database = kadu_profile::calibrate_profiles(profiles, arguments.target, arguments.build_id);
  for (const kadu_package::ColumnarProfile& profile : profiles) {
    if (auto changed = changed_input(profile)) {
      return std::unexpected(*changed);
    }
  }
  if (!database) {
    // The library's message on a line of its own, so scripts can match it,
    // then what the library does not know: which files hold which clock.
    Failure failed = failure(database.error());
    std::vector<std::uint64_t> clocks;
    for (const kadu_package::ColumnarProfile& profile : profiles) {
      clocks.push_back(profile.clock_hz);
    }
    if (const std::string differences = kadu_json::clock_differences(arguments.profiles, clocks);
        !differences.empty()) {
      failed.text += "\n" + differences;
    }
    return std::unexpected(std::move(failed));
  }
  return emit(kadu_json::render_json(*database), arguments.output);
}

}  // namespace

Command add_calibrate_command(CLI::App& kadu) {
  auto arguments = std::make_shared<CalibrateArguments>();
  CLI::App* command = kadu.add_subcommand(
      "calibrate", "Per-kernel cycle statistics of several profiles of one build, as JSON");
  // Without a profile there is nothing to calibrate: a usage mistake that
  // CLI11 reports as it does for every other command's missing PROFILE.
  command
      ->add_option("PROFILE", arguments->profiles,
                   "Profile files (.kadu, .json or .json.zst), one or more, all of one clock")
      ->type_name("FILE")
      ->required();
  command->add_option("--target", arguments->target, "Target name stored in the database")
      ->type_name("NAME")
      ->required();
  command->add_option("--build-id", arguments->build_id, "Build identifier stored in the database")
      ->type_name("ID")
      ->required();
  add_input_options(*command, arguments->input);
  add_output_option(*command, arguments->output, false);
  return {command, [arguments] { return run_calibrate(*arguments); }};
}

}  // namespace kadu_tool
