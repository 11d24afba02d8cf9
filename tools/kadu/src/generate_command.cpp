#include <kadu_synth/generate_size.hpp>
#include "arguments.hpp"
#include "command_options.hpp"
#include "commands.hpp"
#include "output.hpp"

#include <kadu_synth/synthetic_profile.hpp>

#include <chrono>
#include <memory>

namespace kadu_tool {
namespace {

struct GenerateArguments {
  std::string tiles = "16";
  std::string samples_per_tile = "100";
  std::string seed = "1";
  std::string clock_hz = "1850000000";
  std::string indent = "0";
  std::string output;
  bool quiet = false;
};

Outcome<void> run_generate(const GenerateArguments& arguments) {
  const auto started = std::chrono::steady_clock::now();
  kadu_synth::SyntheticProfileOptions options;
  int indent = 0;
  for (auto failed :
       {parse_into("--tiles", arguments.tiles, options.tiles),
        parse_into("--samples-per-tile", arguments.samples_per_tile, options.samples_per_tile),
        parse_into("--seed", arguments.seed, options.seed),
        parse_into("--clock-hz", arguments.clock_hz, options.clock_hz),
        parse_indent(arguments.indent, indent)}) {
    if (failed) {
      return std::unexpected(*failed);
    }
  }
  const kadu_json::WriteOptions write_options{.indent = indent};
  // Refused before any work: building a profile too large to write takes
  // as long, and as much memory, as building one that fits.
  if (auto too_large =
          kadu_synth::generated_size_problem(options, arguments.output, write_options)) {
    return std::unexpected(too_large->kind ==
                                   kadu_synth::GeneratedSizeProblem::Kind::TooLargeForForm
                               ? usage_failure(std::move(too_large->message))
                               : failure(std::move(too_large->message)));
  }
  const kadu_package::ColumnarProfile profile = kadu_synth::synthetic_columnar_profile(options);
  return write_profile_output(profile, arguments.output, write_options, arguments.quiet, started);
}

}  // namespace

Command add_generate_command(CLI::App& kadu) {
  auto arguments = std::make_shared<GenerateArguments>();
  GenerateArguments& a = *arguments;
  CLI::App* command = kadu.add_subcommand(
      "generate",
      "Write a synthetic profile shaped like a real capture, the same for the same options; the "
      "output's name picks the form (.kadu, .json.zst or JSON)");
  command->add_option("--tiles", a.tiles, "Number of tiles")->type_name("N")->capture_default_str();
  command->add_option("--samples-per-tile", a.samples_per_tile, "Samples on each tile")
      ->type_name("N")
      ->capture_default_str();
  command->add_option("--seed", a.seed, "Seed of the generator")
      ->type_name("N")
      ->capture_default_str();
  command->add_option("--clock-hz", a.clock_hz, "Clock frequency stored in the profile")
      ->type_name("N")
      ->capture_default_str();
  add_indent_option(*command, a.indent);
  add_output_option(*command, a.output, true);
  add_quiet_option(*command, a.quiet);
  return {command, [arguments] { return run_generate(*arguments); }};
}

}  // namespace kadu_tool
