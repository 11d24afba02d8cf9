/*
 * Carries the query subcommand from its flags to a rendered report. add_query_command registers
 * the flags and returns the command with an action that calls run_query. That refuses an output
 * that is also the input, builds the library query, loads the profile, runs the query and hands
 * one finished text to emit. A step that fails ends the run with its failure, while notes and the
 * clock warning go to standard error, apart from the report.
 */
#include "commands.hpp"
#include "load.hpp"
#include "name_hints.hpp"
#include "names.hpp"
#include "output.hpp"
#include "query_flags.hpp"
#include "query_rendering.hpp"
#include "time_base.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <memory>

namespace kadu_tool {
namespace {

Outcome<void> run_query(const QueryArguments& arguments) {
  if (auto refused = refuse_output_over_inputs(arguments.output, {{arguments.profile}})) {
    return std::unexpected(*refused);
  }
  // Read before the profile, so a malformed flag is reported without waiting for a load.
  auto query = to_query(arguments);
  if (!query) {
    return std::unexpected(query.error());
  }
  auto profile = load_profile(arguments.profile, arguments.input);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  if (!arguments.input.quiet) {
    print_notes(unknown_name_notes(*profile, *query));
  }
  // Every hardware thread: the report is the same as a single-threaded query's.
  const kadu_profile::QueryReport report = kadu_profile::query(*profile, *query, 0);
  // This stands between the query and the output, so a failure here leaves no report written.
  if (auto changed = changed_input(*profile)) {
    return std::unexpected(*changed);
  }
  if (report.clock_hz == 0) {
    // A warning, not a failure: every figure in cycles still holds.
    fmt::print(stderr,
               "kadu: {}: clock_hz is 0, so the clock is unknown; times in ms are shown as "
               "unknown\n",
               kadu_io::quoted_path(arguments.profile));
  }
  const TimeBase base = time_base_of(*profile, query->shared_clock);
  switch (value_of(k_format_names, arguments.format)) {
    case Format::Table:
      return emit(render_table(report, arguments.profile, base,
                               {.sort_by = query->sort_by,
                                .width = table_width_for(arguments.output, arguments.wide)}),
                  arguments.output);
    case Format::Json:
      return emit(render_json(report, base), arguments.output);
    case Format::Csv:
      return emit(render_csv(report), arguments.output);
  }
  return {};
}

}  // namespace

Command add_query_command(CLI::App& kadu) {
  // CLI11 writes into these arguments when it parses, after this function has returned. The
  // action's copy of the shared pointer keeps them alive until then.
  auto arguments = std::make_shared<QueryArguments>();
  CLI::App* command =
      kadu.add_subcommand("query", "Filter, group and summarise the samples of a profile");
  add_query_flags(*command, *arguments);
  return {command, [arguments] { return run_query(*arguments); }};
}

}  // namespace kadu_tool
