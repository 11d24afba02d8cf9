#include "arguments.hpp"
#include "commands.hpp"
#include "json_records.hpp"
#include "load.hpp"
#include "names.hpp"
#include "output.hpp"
#include "table.hpp"

#include <kadu_json/json_writer.hpp>
#include <kadu_json/profile_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <fmt/format.h>

#include <memory>
#include <set>

namespace kadu_tool {
namespace {

using kadu_profile::GroupSummary;
using kadu_profile::QueryReport;
using kadu_profile::SampleRecord;

struct QueryArguments {
  std::string profile;
  std::string kind;
  std::string kernel;
  std::string operation;
  std::vector<std::string> tiles;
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
  // Which of the optional settings were given at all.
  CLI::Option* kind_option = nullptr;
  CLI::Option* kernel_option = nullptr;
  CLI::Option* operation_option = nullptr;
  CLI::Option* metadata_key_option = nullptr;
  CLI::Option* at_option = nullptr;
  CLI::Option* limit_option = nullptr;
};

// Each of `texts` as a 32-bit number into `numbers`; the first text that is
// none is the failure.
std::optional<Failure> parse_numbers_into(std::string_view flag,
                                          const std::vector<std::string>& texts,
                                          std::set<std::uint32_t>& numbers) {
  for (const std::string& text : texts) {
    std::uint32_t number = 0;
    if (auto failed = parse_into(flag, text, number)) {
      return failed;
    }
    numbers.insert(number);
  }
  return std::nullopt;
}

Outcome<kadu_profile::Query> to_query(const QueryArguments& arguments) {
  kadu_profile::Query query;
  query.group_by = value_of(k_group_by_names, arguments.group_by);
  query.sort_by = value_of(k_sort_by_names, arguments.sort_by);
  if (arguments.kind_option->count() > 0) {
    query.kind = kadu_json::step_kind_from_name(arguments.kind);
  }
  if (arguments.kernel_option->count() > 0) {
    query.kernel = arguments.kernel;
  }
  if (arguments.operation_option->count() > 0) {
    query.operation_contains = arguments.operation;
  }
  if (auto failed = parse_numbers_into("--tile", arguments.tiles, query.tiles)) {
    return std::unexpected(*failed);
  }
  if (auto failed = parse_numbers_into("--phase", arguments.phases, query.phases)) {
    return std::unexpected(*failed);
  }
  for (const std::string& filter : arguments.metadata) {
    const std::size_t equals = filter.find('=');
    if (equals == 0 || filter.empty()) {
      return std::unexpected(usage_failure("--metadata: expected NAME or NAME=VALUE, got " +
                                           kadu_json::json_quoted(filter)));
    }
    if (equals == std::string::npos) {
      query.metadata.push_back({filter, std::nullopt});
    } else {
      query.metadata.push_back({filter.substr(0, equals), filter.substr(equals + 1)});
    }
  }
  const bool has_metadata_key = arguments.metadata_key_option->count() > 0;
  if (query.group_by == kadu_profile::GroupBy::Metadata && !has_metadata_key) {
    return std::unexpected(usage_failure("--group-by metadata needs --metadata-key NAME"));
  }
  if (query.group_by != kadu_profile::GroupBy::Metadata && has_metadata_key) {
    return std::unexpected(usage_failure("--metadata-key applies only with --group-by metadata"));
  }
  if (has_metadata_key) {
    query.metadata_key = arguments.metadata_key;
  }
  if (arguments.at_option->count() > 0) {
    if (auto failed = parse_into("--at", arguments.at, query.at_offset)) {
      return std::unexpected(*failed);
    }
  }
  query.shared_clock = arguments.shared_clock;
  if (arguments.limit_option->count() > 0) {
    if (auto failed = parse_into("--limit", arguments.limit, query.limit)) {
      return std::unexpected(*failed);
    }
  }
  if (auto failed = parse_into("--samples", arguments.samples, query.sample_limit)) {
    return std::unexpected(*failed);
  }
  if (query.sample_limit > 0 && value_of(k_format_names, arguments.format) == Format::Csv) {
    return std::unexpected(usage_failure(
        "--format csv writes the group table only; list samples with --format table or json"));
  }
  return query;
}

// The group columns, in the order the table and the CSV show them.
struct GroupColumn {
  Column column;
  Cell (*cell)(const GroupSummary&);
};

const std::vector<GroupColumn>& group_columns() {
  static const std::vector<GroupColumn> columns = {
      {{"group", "name", Align::Left}, [](const GroupSummary& g) -> Cell { return g.name; }},
      {{"samples", "sample_count"}, [](const GroupSummary& g) -> Cell { return g.sample_count; }},
      {{"tiles", "tile_count"}, [](const GroupSummary& g) -> Cell { return g.tile_count; }},
      {{"phases", "phase_count"}, [](const GroupSummary& g) -> Cell { return g.phase_count; }},
      {{"phase cycles", "phase_cycles"},
       [](const GroupSummary& g) -> Cell { return g.phase_cycles; }},
      {{"phase ms", "phase_ms"},
       [](const GroupSummary& g) -> Cell {
         return Real{g.phase_ms, 6};
       }},
      {{"work cycles", "work_cycles"}, [](const GroupSummary& g) -> Cell { return g.work_cycles; }},
      {{"avg tiles", "average_active_tiles"},
       [](const GroupSummary& g) -> Cell {
         return Real{g.average_active_tiles, 2};
       }},
      {{"mean", "mean_cycles"},
       [](const GroupSummary& g) -> Cell {
         return Real{g.mean_cycles, 1};
       }},
      {{"p50", "p50_cycles"},
       [](const GroupSummary& g) -> Cell { return std::uint64_t{g.p50_cycles}; }},
      {{"p95", "p95_cycles"},
       [](const GroupSummary& g) -> Cell { return std::uint64_t{g.p95_cycles}; }},
      {{"max", "maximum_cycles"},
       [](const GroupSummary& g) -> Cell { return std::uint64_t{g.maximum_cycles}; }},
      {{"first", "first_offset"}, [](const GroupSummary& g) -> Cell { return g.first_offset; }},
      {{"last", "last_offset"}, [](const GroupSummary& g) -> Cell { return g.last_offset; }},
  };
  return columns;
}

std::string metadata_text(const SampleRecord& sample) {
  std::string text;
  for (const auto& entry : sample.metadata) {
    text += (text.empty() ? "" : " ") + entry.name + "=" + entry.value;
  }
  return text;
}

std::string render_table(const QueryReport& report, const std::string& profile) {
  std::string out = fmt::format(
      "{}: {} tiles, {} samples, {} matched; span {} cycles = {:.6f} ms at {} Hz\n",
      printable(profile), report.tile_count, report.sample_count, report.matched_sample_count,
      report.profile_span_cycles, report.profile_span_ms, report.clock_hz);
  if (report.at_offset) {
    out += fmt::format("samples running at cycle {}\n", *report.at_offset);
  }
  out += "\n";
  if (report.groups.empty()) {
    out += "no group: no sample matches\n";
  } else {
    std::vector<Column> columns;
    for (const GroupColumn& column : group_columns()) {
      columns.push_back(column.column);
    }
    Table groups(std::move(columns));
    for (const GroupSummary& group : report.groups) {
      std::vector<Cell> cells;
      for (const GroupColumn& column : group_columns()) {
        cells.push_back(column.cell(group));
      }
      groups.add_row(std::move(cells));
    }
    out += groups.aligned();
  }
  if (!report.samples.empty()) {
    Table samples({{"tile", "physical_tile"},
                   {"offset", "offset"},
                   {"cycles", "duration"},
                   {"ms", "duration_ms"},
                   {"phase", "phase"},
                   {"epoch", "epoch"},
                   {"kind", "kind", Align::Left},
                   {"kernel", "kernel", Align::Left},
                   {"operation", "operation", Align::Left},
                   {"metadata", "metadata", Align::Left}});
    for (const SampleRecord& sample : report.samples) {
      samples.add_row({std::uint64_t{sample.physical_tile}, sample.offset,
                       std::uint64_t{sample.duration},
                       Real{kadu_profile::cycles_to_ms(sample.duration, report.clock_hz), 6},
                       std::uint64_t{sample.phase}, std::uint64_t{sample.epoch}, sample.kind,
                       sample.kernel, sample.operation, metadata_text(sample)});
    }
    out += fmt::format("\nlongest {} samples\n", report.samples.size()) + samples.aligned();
  }
  return out;
}

std::string render_csv(const QueryReport& report) {
  // Groups of one query share their dimension names (none, or those of
  // phases, tiles or metadata); each name becomes a column.
  std::set<std::string> dimension_names;
  for (const GroupSummary& group : report.groups) {
    for (const auto& [name, value] : group.dimensions) {
      dimension_names.insert(name);
    }
  }
  std::vector<Column> columns;
  for (const GroupColumn& column : group_columns()) {
    columns.push_back(column.column);
  }
  for (const std::string& name : dimension_names) {
    columns.push_back({name, "dimensions." + name, Align::Left});
  }
  Table table(std::move(columns));
  for (const GroupSummary& group : report.groups) {
    std::vector<Cell> cells;
    for (const GroupColumn& column : group_columns()) {
      cells.push_back(column.cell(group));
    }
    for (const std::string& name : dimension_names) {
      const auto found = group.dimensions.find(name);
      cells.emplace_back(found == group.dimensions.end() ? std::string() : found->second);
    }
    table.add_row(std::move(cells));
  }
  return table.csv();
}

std::string render_json(const QueryReport& report) {
  std::string out;
  kadu_json::JsonWriter json(out, 2);
  json.begin_object();
  json.key("clock_hz").integer(report.clock_hz);
  json.key("tile_count").integer(report.tile_count);
  json.key("sample_count").integer(report.sample_count);
  json.key("matched_sample_count").integer(report.matched_sample_count);
  json.key("profile_span_cycles").integer(report.profile_span_cycles);
  json.key("profile_span_ms").real(report.profile_span_ms);
  json.key("at_offset");
  if (report.at_offset) {
    json.integer(*report.at_offset);
  } else {
    json.null();
  }
  json.key("groups").begin_array();
  for (const GroupSummary& group : report.groups) {
    json.begin_object();
    json.key("name").string(group.name);
    json.key("dimensions");
    write_dimensions(json, group.dimensions);
    json.key("sample_count").integer(group.sample_count);
    json.key("tile_count").integer(group.tile_count);
    json.key("phase_count").integer(group.phase_count);
    json.key("phase_cycles").integer(group.phase_cycles);
    json.key("phase_ms").real(group.phase_ms);
    json.key("work_cycles").integer(group.work_cycles);
    json.key("average_active_tiles").real(group.average_active_tiles);
    json.key("mean_cycles").real(group.mean_cycles);
    json.key("p50_cycles").integer(group.p50_cycles);
    json.key("p95_cycles").integer(group.p95_cycles);
    json.key("maximum_cycles").integer(group.maximum_cycles);
    json.key("first_offset").integer(group.first_offset);
    json.key("last_offset").integer(group.last_offset);
    json.end_object();
  }
  json.end_array();
  json.key("samples").begin_array();
  for (const SampleRecord& sample : report.samples) {
    json.begin_object();
    json.key("physical_tile").integer(sample.physical_tile);
    json.key("offset").integer(sample.offset);
    json.key("duration").integer(sample.duration);
    json.key("phase").integer(sample.phase);
    json.key("epoch").integer(sample.epoch);
    json.key("kind").string(sample.kind);
    json.key("operation").string(sample.operation);
    json.key("kernel").string(sample.kernel);
    json.key("metadata");
    kadu_json::write_metadata(json, sample.metadata);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += "\n";
  return out;
}

Outcome<void> run_query(const QueryArguments& arguments) {
  auto query = to_query(arguments);
  if (!query) {
    return std::unexpected(query.error());
  }
  auto profile = load_profile(arguments.profile);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  // Every hardware thread: the report is the same as a single-threaded query's.
  const QueryReport report = kadu_profile::query(*profile, *query, 0);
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
  QueryArguments& a = *arguments;
  CLI::App* command =
      kadu.add_subcommand("query", "Filter, group and summarise the samples of a profile");
  add_profile_argument(*command, a.profile);
  a.kind_option = command->add_option("--kind", a.kind, "Keep only samples of this kind")
                      ->check(CLI::IsMember(step_kind_names()));
  a.kernel_option =
      command
          ->add_option("--kernel", a.kernel, "Keep only samples whose kernel is exactly this text")
          ->type_name("NAME");
  a.operation_option = command
                           ->add_option("--operation", a.operation,
                                        "Keep only samples whose operation contains this text")
                           ->type_name("TEXT");
  command
      ->add_option("--tile", a.tiles,
                   "Keep only samples of these physical tiles (repeatable or comma-separated)")
      ->type_name("TILE")
      ->delimiter(',');
  command
      ->add_option("--phase", a.phases,
                   "Keep only samples of these phases (repeatable or comma-separated)")
      ->type_name("PHASE")
      ->delimiter(',');
  command
      ->add_option("--metadata", a.metadata,
                   "Keep only samples with a metadata entry NAME, or NAME=VALUE (repeatable)")
      ->type_name("NAME[=VALUE]");
  command->add_option("--group-by", a.group_by, "How samples are grouped")
      ->capture_default_str()
      ->check(CLI::IsMember(names_of(k_group_by_names)));
  a.metadata_key_option =
      command
          ->add_option("--metadata-key", a.metadata_key,
                       "Metadata name whose value names the groups (--group-by metadata)")
          ->type_name("NAME");
  a.at_option = command->add_option("--at", a.at, "Keep only samples running at this cycle offset")
                    ->type_name("CYCLE");
  command->add_flag("--shared-clock", a.shared_clock,
                    "Count offsets from the common origin without cropping the initial entry span");
  command->add_option("--sort-by", a.sort_by, "Order of the groups")
      ->capture_default_str()
      ->check(CLI::IsMember(names_of(k_sort_by_names)));
  a.limit_option =
      command->add_option("--limit", a.limit, "Report at most this many groups")->type_name("N");
  command->add_option("--samples", a.samples, "List this many samples, longest first")
      ->type_name("N")
      ->capture_default_str();
  add_format_option(*command, a.format, names_of(k_format_names));
  add_output_option(*command, a.output, false);
  return {command, [arguments] { return run_query(*arguments); }};
}

}  // namespace kadu_tool
