#pragma once

#include "command_options.hpp"
#include "failure.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kadu_tool {

// The query command's flags as given, texts unchecked beyond CLI11's own
// checks until to_query reads them.
struct QueryArguments {
  std::string profile;
  InputOptions input;
  std::vector<std::string> kinds;
  std::vector<std::string> kernels;
  std::vector<std::string> excluded_kinds;
  std::vector<std::string> excluded_kernels;
  std::string operation;
  std::vector<std::string> tiles;
  std::vector<std::string> excluded_tiles;
  std::string window;
  std::vector<std::string> phases;
  std::vector<std::string> metadata;
  std::string group_by = "kernel";
  std::string metadata_key;
  std::string at;
  bool shared_clock = false;
  std::string sort_by = "phase-cycles";
  std::string limit;
  std::string samples = "0";
  std::string format = "table";
  std::string output;
  bool wide = false;
  // Which of the optional settings were given at all.
  CLI::Option* operation_option = nullptr;
  CLI::Option* window_option = nullptr;
  CLI::Option* metadata_key_option = nullptr;
  CLI::Option* at_option = nullptr;
  CLI::Option* limit_option = nullptr;
  // Whether a flag given by `option` (null when not added) was given.
  [[nodiscard]] static bool given(const CLI::Option* option) {
    return option != nullptr && option->count() > 0;
  }
};

// Adds the profile argument and every flag of the query command to `command`,
// parsed into `arguments`, which must outlive the parse.
void add_query_flags(CLI::App& command, QueryArguments& arguments);

// Adds only the flags that make up the query itself (filters, grouping,
// order, limits, samples).
void add_query_settings(CLI::App& command, QueryArguments& arguments);

// Adds the flags that choose samples (kinds, kernels, operation, tiles,
// phases, metadata, --at, --window) and --shared-clock: what every command
// that walks samples by the query's rules takes.
void add_sample_filters(CLI::App& command, QueryArguments& arguments);

// Adds the grouping, order, group limit and sample listing flags.
void add_grouping_settings(CLI::App& command, QueryArguments& arguments);

// The library query that parsed `arguments` ask for, or the usage failure of
// the first flag that is malformed or does not fit the others (the library's
// validate(), in the flags' words). Flags not added to the command keep
// their defaults.
[[nodiscard]] Outcome<kadu_profile::Query> to_query(const QueryArguments& arguments);

}  // namespace kadu_tool
