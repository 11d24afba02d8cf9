#include "arguments.hpp"
#include "command_options.hpp"
#include "commands.hpp"
#include "output.hpp"

#include <kadu_synth/synthetic_profile.hpp>

#include <memory>

namespace kadu_tool {
namespace {

struct GenerateArguments {
  std::string tiles = "16";
  std::string samples_per_tile = "100";
  std::string seed = "1";
  std::string clock_hz = "1850000000";
  int indent = 0;
  std::string output;
};

Outcome<void> run_generate(const GenerateArguments& arguments) {
  kadu_synth::SyntheticProfileOptions options;
  for (auto failed :
       {parse_into("--tiles", arguments.tiles, options.tiles),
        parse_into("--samples-per-tile", arguments.samples_per_tile, options.samples_per_tile),
        parse_into("--seed", arguments.seed, options.seed),
        parse_into("--clock-hz", arguments.clock_hz, options.clock_hz)}) {
    if (failed) {
      return std::unexpected(*failed);
    }
  }

  const kadu_package::ColumnarProfile profile = kadu_synth::synthetic_columnar_profile(options);
  return write_profile_output(profile, arguments.output, arguments.indent);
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
  command->add_option("--indent", a.indent, "Spaces per nesting level (0: one line)")
      ->capture_default_str()
      ->check(CLI::Range(0, 8));
  add_output_option(*command, a.output, true);
  return {command, [arguments] { return run_generate(*arguments); }};
}

}  // namespace kadu_tool
