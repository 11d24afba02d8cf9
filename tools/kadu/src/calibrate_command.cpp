#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "output.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_json/calibration_document.hpp>
#include <kadu_json/calibration_reader.hpp>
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
  bool histograms = false;
};

// The database of `profiles` with every key's cycles per invocation, merged
// from each capture's partial: the database calibrate_profiles() gives, and
// what a key diff needs for its rank test.
std::expected<kadu_json::CalibrationDocument, std::string> calibrate_with_histograms(
    const std::vector<kadu_package::ColumnarProfile>& profiles, const std::string& target,
    const std::string& build_id) {
  kadu_profile::CalibrationPartial whole;
  for (const kadu_package::ColumnarProfile& profile : profiles) {
    auto merged =
        kadu_profile::merge_partials(std::move(whole), kadu_profile::calibration_partial(profile));
    if (!merged) {
      return std::unexpected(std::move(merged.error()));
    }
    whole = std::move(*merged);
  }
  std::vector<kadu_profile::CalibrationCycles> cycles = whole.keys;
  auto database = kadu_profile::finish_calibration(std::move(whole), target, build_id);
  if (!database) {
    return std::unexpected(std::move(database.error()));
  }
  return kadu_json::CalibrationDocument{std::move(*database), std::move(cycles)};
}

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
  std::vector<kadu_profile::CalibrationCycles> cycles;
  std::expected<kadu_profile::CalibrationDatabase, std::string> database;
  if (arguments.histograms) {
    auto document = calibrate_with_histograms(profiles, arguments.target, arguments.build_id);
    if (document) {
      database = std::move(document->database);
      cycles = std::move(document->cycles);
    } else {
      database = std::unexpected(std::move(document.error()));
    }
  } else {
    database = kadu_profile::calibrate_profiles(profiles, arguments.target, arguments.build_id);
  }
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
  return emit(kadu_json::render_json(*database, cycles), arguments.output);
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
  command->add_flag("--histograms", arguments->histograms,
                    "Also write each measurement's cycles per invocation as \"cycles\": [[cycles, "
                    "count], ...], which kadu diff needs to test two databases for noise");
  add_input_options(*command, arguments->input);
  add_output_option(*command, arguments->output, false);
  return {command, [arguments] { return run_calibrate(*arguments); }};
}

}  // namespace kadu_tool
