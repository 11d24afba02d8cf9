#include "commands.hpp"
#include "load.hpp"
#include "names.hpp"
#include "output.hpp"
#include "query_flags.hpp"
#include "query_rendering.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <memory>

namespace kadu_tool {
namespace {

Outcome<void> run_query(const QueryArguments& arguments) {
  auto query = to_query(arguments);
  if (!query) {
    return std::unexpected(query.error());
  }
  auto profile = load_profile(arguments.profile, arguments.input);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  // Every hardware thread: the report is the same as a single-threaded query's.
  const kadu_profile::QueryReport report = kadu_profile::query(*profile, *query, 0);
  switch (value_of(k_format_names, arguments.format)) {
    case Format::Table:
      return emit(render_table(report, arguments.profile), arguments.output);
    case Format::Json:
      return emit(render_json(report), arguments.output);
    case Format::Csv:
      return emit(render_csv(report), arguments.output);
  }
  return {};
}

}  // namespace

Command add_query_command(CLI::App& kadu) {
  auto arguments = std::make_shared<QueryArguments>();
  CLI::App* command =
      kadu.add_subcommand("query", "Filter, group and summarise the samples of a profile");
  add_query_flags(*command, *arguments);
  return {command, [arguments] { return run_query(*arguments); }};
}

}  // namespace kadu_tool
