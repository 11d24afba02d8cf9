/*
 * Implements the generate subcommand: it declares the options, turns their texts into generator
 * options, and builds and writes the profile. Number options stay text until the command runs, and
 * one that does not parse comes back as a Failure. run_generate first settles the flags that clash
 * with the model and the indent; build then parses the rest, checks the size of the result and
 * only after that generates. The finished profile goes to write_profile_output, and a Failure from
 * an earlier step ends the run before it.
 */
#include <kadu_synth/generate_size.hpp>
#include "arguments.hpp"
#include "command_options.hpp"
#include "commands.hpp"
#include "output.hpp"

#include <kadu_synth/superstep_model.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <charconv>
#include <chrono>
#include <limits>
#include <memory>
#include <string_view>

namespace kadu_tool {
namespace {

// The option texts as CLI11 stores them. The initial values are the defaults, and
// capture_default_str copies them into the help, so a default needs changing only here.
struct GenerateArguments {
  std::string model = "random";
  std::string tiles = "16";
  std::string samples_per_tile = "100";
  std::string seed = "1";
  std::string workload = "1";
  std::string clock_hz = "1850000000";
  std::vector<std::string> slower_kernels;
  std::vector<std::string> slower_tiles;
  std::vector<std::string> added_kernels;
  std::string indent = "0";
  std::string output;
  bool quiet = false;
};

// The parts of `text`, "WHAT:PERCENT", split at the last colon (so a kernel
// name may hold one); the percent a decimal number, "%" allowed after it.
Outcome<std::pair<std::string_view, double>> parse_slowdown(std::string_view flag,
                                                            std::string_view text) {
  const std::size_t colon = text.rfind(':');
  auto refused = [&] {
    return std::unexpected(usage_failure(std::string(flag) + ": expected NAME:PERCENT, got \"" +
                                         std::string(text) + "\""));
  };
  if (colon == std::string_view::npos) {
    return refused();
  }
  std::string_view percent_text = text.substr(colon + 1);
  if (percent_text.ends_with('%')) {
    percent_text.remove_suffix(1);
  }
  double percent = 0;
  const auto [end, error] =
      std::from_chars(percent_text.data(), percent_text.data() + percent_text.size(), percent);
  // from_chars reads a leading minus, which is how a kernel is made shorter, but no leading plus.
  // In "10x" it stops at the x, so comparing end with the end of the text is what refuses such a
  // tail.
  if (percent_text.empty() || error != std::errc() ||
      end != percent_text.data() + percent_text.size()) {
    return refused();
  }
  // The name is a view into `text` and must not outlive it; parse_knobs copies it into a string
  // before keeping it. "a:b:10%" gives "a:b" and 10.
  return std::pair{text.substr(0, colon), percent};
}

// Appends to `options` as it goes and stops at the first bad entry, so after a failure the lists
// may be partly filled; superstep_options then returns the failure and drops them.
std::optional<Failure> parse_knobs(const GenerateArguments& arguments,
                                   kadu_synth::SuperstepModelOptions& options) {
  for (const std::string& text : arguments.slower_kernels) {
    auto slowdown = parse_slowdown("--slower-kernel", text);
    if (!slowdown) {
      return slowdown.error();
    }
    options.slower_kernels.push_back({std::string(slowdown->first), slowdown->second});
  }
  for (const std::string& text : arguments.slower_tiles) {
    auto slowdown = parse_slowdown("--slower-tile", text);
    if (!slowdown) {
      return slowdown.error();
    }
    // Here the part before the colon is a tile number: "3:25" becomes tile 3 with 25 percent.
    std::uint32_t tile = 0;
    if (auto failed = parse_into("--slower-tile", slowdown->first, tile)) {
      return failed;
    }
    options.slower_tiles.push_back({tile, slowdown->second});
  }
  options.added_kernels = arguments.added_kernels;
  return std::nullopt;
}

// The options of the superstep model, checked whole before anything is built.
Outcome<kadu_synth::SuperstepModelOptions> superstep_options(const GenerateArguments& arguments) {
  kadu_synth::SuperstepModelOptions options;
  // The calls in the braces all run, from left to right, before the loop looks at the first
  // result. With several bad options the one listed first is therefore reported, whatever their
  // order on the command line.
  for (auto failed :
       {parse_into("--tiles", arguments.tiles, options.tiles),
        parse_into("--samples-per-tile", arguments.samples_per_tile, options.samples_per_tile),
        parse_into("--seed", arguments.seed, options.seed),
        parse_into("--workload", arguments.workload, options.workload),
        parse_into("--clock-hz", arguments.clock_hz, options.clock_hz),
        parse_knobs(arguments, options)}) {
    if (failed) {
      return std::unexpected(*failed);
    }
  }
  if (auto problem = kadu_synth::superstep_model_problem(options)) {
    return std::unexpected(usage_failure(std::move(*problem)));
  }
  return options;
}

// The flags only the superstep model reads, refused with the random one.
std::optional<Failure> superstep_flags_problem(const CLI::App& command) {
  for (const char* flag : {"--workload", "--slower-kernel", "--slower-tile", "--add-kernel"}) {
    // count tells whether the flag was given, so "--workload 1" is refused although it equals the
    // default, which the stored text alone could not show.
    if (command.count(flag) > 0) {
      return usage_failure(std::string(flag) + " needs --model supersteps");
    }
  }
  return std::nullopt;
}

Outcome<kadu_package::ColumnarProfile> build(const GenerateArguments& arguments,
                                             const kadu_json::WriteOptions& write_options) {
  kadu_synth::SyntheticProfileOptions counts;
  kadu_synth::SuperstepModelOptions model;
  const bool supersteps = arguments.model == "supersteps";
  if (supersteps) {
    auto options = superstep_options(arguments);
    if (!options) {
      return std::unexpected(options.error());
    }
    // From here `counts` describes the same profile as `model`, in the form the size check takes.
    // Its samples per tile come from superstep_counts and not from the request, because the model
    // works in whole supersteps and may give a different number.
    model = std::move(*options);
    // superstep_model_problem bounds the samples per tile to 32 bits.
    counts = {.tiles = model.tiles,
              .samples_per_tile =
                  static_cast<std::uint32_t>(kadu_synth::superstep_counts(model).samples_per_tile),
              .seed = model.seed,
              .clock_hz = model.clock_hz};
  } else {
    for (auto failed :
         {parse_into("--tiles", arguments.tiles, counts.tiles),
          parse_into("--samples-per-tile", arguments.samples_per_tile, counts.samples_per_tile),
          parse_into("--seed", arguments.seed, counts.seed),
          parse_into("--clock-hz", arguments.clock_hz, counts.clock_hz)}) {
      if (failed) {
        return std::unexpected(*failed);
      }
    }
  }
  // Refused before any work: building a profile too large to write takes
  // as long, and as much memory, as building one that fits.
  if (auto too_large =
          kadu_synth::generated_size_problem(counts, arguments.output, write_options)) {
    // TooLargeForForm counts as a usage mistake and exits with 2; any other kind exits with 1.
    return std::unexpected(too_large->kind ==
                                   kadu_synth::GeneratedSizeProblem::Kind::TooLargeForForm
                               ? usage_failure(std::move(too_large->message))
                               : failure(std::move(too_large->message)));
  }
  if (!supersteps) {
    return kadu_synth::synthetic_columnar_profile(counts);
  }
  // The generator may still refuse options that passed superstep_model_problem, so its result is
  // checked too. Its error is text, not a Failure, which is why the error is wrapped and the
  // profile moved out instead of returning the result as it is.
  auto profile = kadu_synth::superstep_columnar_profile(model);
  if (!profile) {
    return std::unexpected(usage_failure(std::move(profile.error())));
  }
  return std::move(*profile);
}

Outcome<void> run_generate(const GenerateArguments& arguments, const CLI::App& command) {
  // Taken before any parsing, so that the start time handed to write_profile_output covers the
  // checks and the building as well as the writing.
  const auto started = std::chrono::steady_clock::now();
  if (arguments.model == "random") {
    if (auto failed = superstep_flags_problem(command)) {
      return std::unexpected(*failed);
    }
  }
  int indent = 0;
  if (auto failed = parse_indent(arguments.indent, indent)) {
    return std::unexpected(*failed);
  }
  const kadu_json::WriteOptions write_options{.indent = indent};
  auto profile = build(arguments, write_options);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  return write_profile_output(*profile, arguments.output, write_options, arguments.quiet, started);
}

}  // namespace

Command add_generate_command(CLI::App& kadu) {
  auto arguments = std::make_shared<GenerateArguments>();
  GenerateArguments& a = *arguments;
  CLI::App* command = kadu.add_subcommand(
      "generate",
      "Write a synthetic profile shaped like a real capture, the same for the same options; the "
      "output's name picks the form (.kadu, .json.zst or JSON)");
  // The check admits these two names only, and build relies on it: whatever is not "supersteps" is
  // built as random.
  command
      ->add_option("--model", a.model,
                   "random: independent steps drawn one after another; supersteps: a "
                   "bulk-synchronous program where every superstep all tiles compute, "
                   "synchronise (waiting for the slowest tile), exchange and idle, with load "
                   "imbalance and hot tiles")
      ->type_name("MODEL")
      ->check(one_of({"random", "supersteps"}))
      ->capture_default_str();
  command->add_option("--tiles", a.tiles, "Number of tiles")->type_name("N")->capture_default_str();
  command
      ->add_option("--samples-per-tile", a.samples_per_tile,
                   "Samples on each tile (supersteps: about, in whole supersteps)")
      ->type_name("N")
      ->capture_default_str();
  command->add_option("--seed", a.seed, "Seed of the generator (supersteps: of the run's noise)")
      ->type_name("N")
      ->capture_default_str();
  command
      ->add_option("--workload", a.workload,
                   "supersteps: the program and machine (kernels per superstep, their costs, "
                   "tile loads, hot tiles); two seeds of one workload are two runs of it")
      ->type_name("N")
      ->capture_default_str();
  command->add_option("--clock-hz", a.clock_hz, "Clock frequency stored in the profile")
      ->type_name("N")
      ->capture_default_str();
  // A vector option would otherwise take several words after one flag. expected(1) limits each use
  // to one value, and TakeAll keeps the values of all uses; the next two options do the same.
  command
      ->add_option("--slower-kernel", a.slower_kernels,
                   "supersteps: make every compute step of kernel NAME PERCENT % longer "
                   "(negative: shorter), nothing else; repeatable")
      ->type_name("NAME:PERCENT")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      ->add_option("--slower-tile", a.slower_tiles,
                   "supersteps: make every compute step of tile TILE PERCENT % longer; the "
                   "other tiles wait the longer in sync; repeatable")
      ->type_name("TILE:PERCENT")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      ->add_option("--add-kernel", a.added_kernels,
                   "supersteps: add kernel NAME to about a quarter of the supersteps, leaving "
                   "every other step's length alone; repeatable")
      ->type_name("NAME")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  add_indent_option(*command, a.indent);
  add_output_option(*command, a.output, true);
  add_quiet_option(*command, a.quiet);
  // The options are bound to members of `arguments`, and both parsing and the callback come after
  // this function returns. The callback's copy of the shared pointer keeps that object alive until
  // then.
  return {command, [arguments, command] { return run_generate(*arguments, *command); }};
}

}  // namespace kadu_tool
