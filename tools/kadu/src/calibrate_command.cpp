#include "command_options.hpp"
#include "commands.hpp"
#include "json_records.hpp"
#include "load.hpp"
#include "output.hpp"

#include <kadu_json/json_writer.hpp>
#include <kadu_json/message_text.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <algorithm>
#include <memory>
#include <set>

namespace kadu_tool {
namespace {

struct CalibrateArguments {
  std::vector<std::string> profiles;
  InputOptions input;
  std::string target;
  std::string build_id;
  std::string output;
};

std::string render_json(const kadu_profile::CalibrationDatabase& database) {
  std::string out;
  kadu_json::JsonWriter json(out, 2);
  json.begin_object();
  json.key("schema_version").integer(database.schema_version);
  json.key("target").string(database.target);
  json.key("build_id").string(database.build_id);
  json.key("clock_hz").integer(database.clock_hz);
  json.key("measurements").begin_array();
  for (const auto& measurement : database.measurements) {
    json.begin_object();
    json.key("key").begin_object();
    json.key("kernel").string(measurement.key.kernel);
    json.key("dimensions");
    write_dimensions(json, measurement.key.dimensions);
    json.end_object();
    json.key("samples").integer(measurement.samples);
    json.key("minimum_cycles").integer(measurement.minimum_cycles);
    json.key("median_cycles").integer(measurement.median_cycles);
    json.key("p95_cycles").integer(measurement.p95_cycles);
    json.key("maximum_cycles").integer(measurement.maximum_cycles);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += "\n";
  return out;
}

// The first file of each distinct clock, in the order given:
// "a.json" has clock_hz 1330000000, "b.json" has 1850000000. Empty when the
// clocks agree.
std::string clock_differences(const std::vector<std::string>& paths,
                              const std::vector<kadu_package::ColumnarProfile>& profiles) {
  std::set<std::uint64_t> clocks;
  std::string text;
  for (std::size_t index = 0; index < profiles.size(); ++index) {
    const std::uint64_t clock_hz = profiles[index].clock_hz;
    if (clocks.insert(clock_hz).second) {
      text += (text.empty() ? "" : ", ") + kadu_json::quoted_path(paths[index]) +
              (text.empty() ? " has clock_hz " : " has ") + std::to_string(clock_hz);
    }
  }
  return clocks.size() > 1 ? text : std::string();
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
  auto database = kadu_profile::calibrate_profiles(profiles, arguments.target, arguments.build_id);
  if (!database) {
    // The library's message on a line of its own, so scripts can match it,
    // then what the library does not know: which files hold which clock.
    Failure failed = failure(database.error());
    if (const std::string differences = clock_differences(arguments.profiles, profiles);
        !differences.empty()) {
      failed.text += "\nkadu: " + differences;
    }
    return std::unexpected(std::move(failed));
  }
  return emit(render_json(*database), arguments.output);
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
