/*
 * Declares the query flags on a CLI11 command and turns what they collected into a
 * kadu_profile::Query. The add functions are layered, so a command can take the sample filters
 * alone, the whole query, or the query with its profile, format and output. Each binds its flags
 * to fields of one QueryArguments, where numbers and windows stay text. After the parse, to_query
 * reads those fields, returns at the first failure, and has the library validate how the filters
 * and grouping fit together.
 */
#include "query_flags.hpp"

#include "arguments.hpp"
#include "command_options.hpp"
#include "names.hpp"
#include "trace_selection.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_package/records.hpp>

#include <set>
#include <utility>

namespace kadu_tool {

void add_query_flags(CLI::App& command, QueryArguments& a) {
  add_profile_argument(command, a.profile, a.input);
  add_query_settings(command, a);
  add_format_option(command, a.format, names_of(k_format_names));
  add_output_option(command, a.output, false);
  command.add_flag("--wide", a.wide,
                   "Show every column of the table even on a terminal too narrow for it");
}

void add_query_settings(CLI::App& command, QueryArguments& a) {
  add_sample_filters(command, a);
  add_grouping_settings(command, a);
}

void add_sample_filters(CLI::App& command, QueryArguments& a) {
  // Both flags take the same form: CLI11 splits at commas and checks each name, which kinds_of
  // relies on later.
  for (auto [name, kinds, help] :
       {std::tuple{"--kind", &a.kinds, "Keep only samples of these kinds"},
        std::tuple{"--exclude-kind", &a.excluded_kinds, "Leave out samples of these kinds"}}) {
    command.add_option(name, *kinds, std::string(help) + " (repeatable or comma-separated)")
        ->delimiter(',')
        ->check(one_of(step_kind_names()));
  }
  // No delimiter is set, unlike for --kind: a comma inside a name is written \, and must not cut
  // it, so the splitting is left to parse_texts_into.
  command
      .add_option("--kernel", a.kernels,
                  "Keep only samples whose kernel is exactly one of these texts (repeatable or "
                  "comma-separated; write a comma in a name as \\,)")
      ->type_name("NAME");
  command
      .add_option("--exclude-kernel", a.excluded_kernels,
                  "Leave out samples whose kernel is exactly one of these texts (as --kernel)")
      ->type_name("NAME");
  // The option is kept beside its text because the text alone cannot tell to_query whether the
  // flag was given.
  a.operation_option = command
                           .add_option("--operation", a.operation,
                                       "Keep only samples whose operation contains this text")
                           ->type_name("TEXT");
  command
      .add_option("--tile", a.tiles,
                  "Keep only samples of these physical tiles (repeatable or comma-separated; "
                  "ranges as 0-15)")
      ->type_name("TILE");
  command
      .add_option("--exclude-tile", a.excluded_tiles,
                  "Leave out samples of these physical tiles (as --tile)")
      ->type_name("TILE");
  command
      .add_option("--phase", a.phases,
                  "Keep only samples of these phases (repeatable or comma-separated)")
      ->type_name("PHASE");
  // A comma does not separate entries here: NAME=a,b is one filter whose value is a,b.
  command
      .add_option("--metadata", a.metadata,
                  "Keep only samples with a metadata entry NAME, or NAME=VALUE (repeatable)")
      ->type_name("NAME[=VALUE]");
  a.at_option = command.add_option("--at", a.at, "Keep only samples running at this cycle offset")
                    ->type_name("CYCLE");
  a.window_option =
      command
          .add_option("--window", a.window,
                      "Keep only samples overlapping cycles [START, END), cut to them for every "
                      "figure (either side may be left out)")
          ->type_name("START:END");
  add_shared_clock_flag(command, a.shared_clock);
}

void add_grouping_settings(CLI::App& command, QueryArguments& a) {
  command.add_option("--group-by", a.group_by, "How samples are grouped")
      ->capture_default_str()
      ->check(one_of(names_of(kadu_profile::k_groupings, kadu_profile::group_by_name)));
  a.metadata_key_option =
      command
          .add_option("--metadata-key", a.metadata_key,
                      "Metadata name whose value names the groups (--group-by metadata)")
          ->type_name("NAME");
  command.add_option("--sort-by", a.sort_by, "Order of the groups")
      ->capture_default_str()
      ->check(one_of(names_of(kadu_profile::k_orders, kadu_profile::sort_by_name)));
  a.limit_option =
      command.add_option("--limit", a.limit, "Report at most this many groups")->type_name("N");
  // The default text "0" is parsed just like a given number, so this flag needs no option pointer,
  // unlike --limit.
  command.add_option("--samples", a.samples, "List this many samples, longest first")
      ->type_name("N")
      ->capture_default_str();
}

namespace {

// `problem` in the flags' words.
std::string flag_message(const kadu_profile::QueryProblem& problem) {
  // The library reports which rule was broken, and the cases put it in terms of the flags the user
  // typed. A rule that leaves the switch without a text of its own falls back to the library's
  // message.
  switch (problem.rule) {
    case kadu_profile::QueryRule::MetadataKeyNeeded:
      return "--group-by metadata needs --metadata-key NAME";
    case kadu_profile::QueryRule::MetadataKeyUnused:
      return "--metadata-key applies only with --group-by metadata";
    case kadu_profile::QueryRule::EmptyWindow:
      return "--window: the end must lie after the start";
    case kadu_profile::QueryRule::AtOutsideWindow:
      return "--at must lie inside --window";
    case kadu_profile::QueryRule::UnknownGrouping:
    case kadu_profile::QueryRule::UnknownOrder:
    case kadu_profile::QueryRule::UnknownKind:
      break;  // CLI11 has refused every name that is none
  }
  return problem.message;
}

// The kinds named by `names`, which CLI11 has checked against
// step_kind_names().
std::set<kadu_profile::ProfileStepKind> kinds_of(const std::vector<std::string>& names) {
  // A set, so a kind named twice counts once and an absent flag gives an empty set.
  std::set<kadu_profile::ProfileStepKind> kinds;
  for (const std::string& name : names) {
    if (auto kind = kadu_package::kind_from_name<kadu_package::ProfileStepKind>(name)) {
      kinds.insert(*kind);
    }
  }
  return kinds;
}

// `window` as the query's: a side left out stays open.
void set_window(const CycleWindow& window, kadu_profile::Query& query) {
  // A default CycleWindow stands for both sides open. A side equal to that default stays unset in
  // the query, whether it was left out or typed as that very value.
  const CycleWindow open;
  if (window.begin != open.begin) {
    query.window_start = window.begin;
  }
  if (window.end != open.end) {
    query.window_end = window.end;
  }
}

}  // namespace

// Starts from a default query and fills it one flag at a time. When several flags are wrong, the
// order of the steps decides which is reported: a bad --tile comes before a bad --window, and a
// bad --limit shows only once validate has passed.
Outcome<kadu_profile::Query> to_query(const QueryArguments& arguments) {
  kadu_profile::Query query;
  // CLI11 has checked both names.
  query.group_by = kadu_profile::group_by_from_name(arguments.group_by).value_or(query.group_by);
  query.sort_by = kadu_profile::sort_by_from_name(arguments.sort_by).value_or(query.sort_by);
  kadu_profile::keep_kinds(query, kinds_of(arguments.kinds));
  query.excluded_kinds = kinds_of(arguments.excluded_kinds);
  std::set<std::string> kernels;
  if (auto failed = parse_texts_into("--kernel", arguments.kernels, kernels)) {
    return std::unexpected(*failed);
  }
  kadu_profile::keep_kernels(query, std::move(kernels));
  if (auto failed = parse_texts_into("--exclude-kernel", arguments.excluded_kernels,
                                     query.excluded_kernels)) {
    return std::unexpected(*failed);
  }
  if (QueryArguments::given(arguments.operation_option)) {
    query.operation_contains = arguments.operation;
  }
  if (auto failed = parse_numbers_into("--tile", arguments.tiles, query.tiles)) {
    return std::unexpected(*failed);
  }
  if (auto failed =
          parse_numbers_into("--exclude-tile", arguments.excluded_tiles, query.excluded_tiles)) {
    return std::unexpected(*failed);
  }
  if (auto failed = parse_numbers_into("--phase", arguments.phases, query.phases)) {
    return std::unexpected(*failed);
  }
  for (const std::string& filter : arguments.metadata) {
    // Only the first equals sign splits. For example, layer=a=b gives the name layer and the value
    // a=b, layer alone asks for the name without a value, layer= asks for an empty value, and =a
    // is refused for want of a name.
    const std::size_t equals = filter.find('=');
    if (equals == 0 || filter.empty()) {
      return std::unexpected(
          usage_failure("--metadata: expected NAME or NAME=VALUE, got " + kadu_io::quoted(filter)));
    }
    if (equals == std::string::npos) {
      query.metadata.push_back({filter, std::nullopt});
    } else {
      query.metadata.push_back({filter.substr(0, equals), filter.substr(equals + 1)});
    }
  }
  if (QueryArguments::given(arguments.metadata_key_option)) {
    query.metadata_key = arguments.metadata_key;
  }
  // Parsed only when given, so an absent flag leaves the query's own default in place and is not
  // mistaken for a malformed number.
  if (QueryArguments::given(arguments.at_option)) {
    if (auto failed = parse_into("--at", arguments.at, query.at_offset)) {
      return std::unexpected(*failed);
    }
  }
  if (QueryArguments::given(arguments.window_option)) {
    auto window = parse_window(arguments.window);
    if (!window) {
      return std::unexpected(window.error());
    }
    set_window(*window, query);
  }
  // Needs the grouping, the metadata key, --at and the window already in the query, since its
  // rules compare them. With --window 0:100 and --at 200, each flag parses by itself and only this
  // check can refuse the pair.
  if (auto valid = kadu_profile::validate(query); !valid) {
    return std::unexpected(usage_failure(flag_message(valid.error())));
  }
  query.shared_clock = arguments.shared_clock;
  if (QueryArguments::given(arguments.limit_option)) {
    if (auto failed = parse_into("--limit", arguments.limit, query.limit)) {
      return std::unexpected(*failed);
    }
  }
  if (auto failed = parse_into("--samples", arguments.samples, query.sample_limit)) {
    return std::unexpected(*failed);
  }
  // render_csv writes groups alone, so a requested listing would vanish without a word. The test
  // uses the parsed number, so --samples 0 still goes with CSV while --samples 5 is refused.
  if (query.sample_limit > 0 && value_of(k_format_names, arguments.format) == Format::Csv) {
    return std::unexpected(usage_failure(
        "--format csv writes the group table only; list samples with --format table or json"));
  }
  return query;
}

}  // namespace kadu_tool
