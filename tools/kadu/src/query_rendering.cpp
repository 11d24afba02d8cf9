#include "query_rendering.hpp"

#include "json_records.hpp"
#include "query_columns.hpp"
#include "table.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_json/json_writer.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <set>

namespace kadu_tool {
namespace {

using kadu_profile::GroupSummary;
using kadu_profile::QueryReport;
using kadu_profile::SampleRecord;

template <class Record>
std::vector<Column> headings(const std::vector<const RecordColumn<Record>*>& columns) {
  std::vector<Column> out;
  out.reserve(columns.size());
  for (const RecordColumn<Record>* column : columns) {
    out.push_back(column->column);
  }
  return out;
}

template <class Record>
std::vector<Cell> cells(const std::vector<const RecordColumn<Record>*>& columns,
                        const Record& record, std::uint64_t clock_hz) {
  std::vector<Cell> out;
  out.reserve(columns.size());
  for (const RecordColumn<Record>* column : columns) {
    out.push_back(column->cell(record, clock_hz));
  }
  return out;
}

// The columns of `all` that a rendering shows: every one in an aligned
// table, those shown everywhere in CSV and JSON.
template <class Record>
std::vector<const RecordColumn<Record>*> shown_in(const std::vector<RecordColumn<Record>>& all,
                                                  bool aligned_table) {
  std::vector<const RecordColumn<Record>*> columns;
  for (const RecordColumn<Record>& column : all) {
    if (aligned_table || column.shown == Shown::Everywhere) {
      columns.push_back(&column);
    }
  }
  return columns;
}

// Why a report holds no group. Every matched sample falls in a group, so a
// report with matched samples and no group has had them all cut by --limit 0.
std::string_view no_group_reason(const QueryReport& report) {
  if (report.sample_count == 0) {
    return "no group: the profile holds no samples";
  }
  if (report.matched_sample_count == 0) {
    return "no group: no sample matches";
  }
  return "no group shown: --limit 0";
}

// "span 5000 cycles = 0.005000 ms at 1000000000 Hz", or without the
// milliseconds when there is no clock.
std::string span_text(const QueryReport& report) {
  if (report.clock_hz == 0) {
    return fmt::format("span {} cycles; clock unknown (clock_hz 0)", report.profile_span_cycles);
  }
  return fmt::format("span {} cycles = {:.6f} ms at {} Hz", report.profile_span_cycles,
                     report.profile_span_ms, report.clock_hz);
}

// Whether the query cut its samples to a cycle window.
bool has_window(const QueryReport& report) {
  return report.window_start.has_value() || report.window_end.has_value();
}

// The cycles the figures can cover: the profile span, or under a window the
// part of the span inside it.
std::uint64_t covered_span(const QueryReport& report) {
  const std::uint64_t start = report.window_start.value_or(0);
  const std::uint64_t end =
      std::min(report.window_end.value_or(report.profile_span_cycles), report.profile_span_cycles);
  return end > start ? end - start : 0;
}

// "START:END" as --window takes it, an open side left empty.
std::string window_text(const QueryReport& report) {
  const auto side = [](std::optional<std::uint64_t> cycle) {
    return cycle ? std::to_string(*cycle) : std::string();
  };
  return side(report.window_start) + ":" + side(report.window_end);
}

// What share_heading names: the share of `group` in its whole, in per cent.
// Under a window the whole is the part of the span inside it, as every
// figure is cut to it.
Cell share_of_whole(const GroupSummary& group, const QueryReport& report,
                    kadu_profile::SortBy sort_by) {
  const auto share = [](std::uint64_t part, std::uint64_t whole) -> Cell {
    if (whole == 0) {
      return Unknown{};
    }
    return Real{100.0 * static_cast<double>(part) / static_cast<double>(whole), 1};
  };
  switch (sort_by) {
    case kadu_profile::SortBy::WorkCycles:
      return share(group.work_cycles, covered_span(report) * report.tile_count);
    case kadu_profile::SortBy::Samples:
      return share(group.sample_count, report.matched_sample_count);
    case kadu_profile::SortBy::PhaseCycles:
    case kadu_profile::SortBy::MaximumCycles:
    case kadu_profile::SortBy::Name:
      break;
  }
  return share(group.phase_cycles, covered_span(report));
}

// `records` under `columns` as an aligned table; within `width` when there
// is one, leaving out columns by their fit_rank (highest first) as needed,
// with a line under the table that names them.
template <class Record>
std::string aligned_table(const std::vector<const RecordColumn<Record>*>& columns,
                          const std::vector<Record>& records, std::uint64_t clock_hz,
                          std::optional<std::size_t> width) {
  Table table(headings(columns));
  std::vector<int> fit_ranks;
  for (const RecordColumn<Record>* column : columns) {
    fit_ranks.push_back(column->fit_rank);
  }
  for (const Record& record : records) {
    table.add_row(cells(columns, record, clock_hz));
  }
  return fitted_table(table, fit_ranks, width);
}

// The group table: the name as people read it, the share column, then every
// other column of group_columns().
std::string group_table(const QueryReport& report, const TableLayout& layout) {
  const auto all = shown_in(group_columns(), true);
  const GroupColumn name{all.front()->column,
                         [](const GroupSummary& group, std::uint64_t) -> Cell {
                           return table_name(group.name, group.dimensions);
                         },
                         Shown::TableOnly};
  const GroupColumn share{
      {std::string(share_heading(layout.sort_by)), "", Align::Right},
      [&report, sort_by = layout.sort_by](const GroupSummary& group, std::uint64_t) {
        return share_of_whole(group, report, sort_by);
      },
      Shown::TableOnly};
  std::vector<const GroupColumn*> columns = {&name, &share};
  columns.insert(columns.end(), std::next(all.begin()), all.end());
  return aligned_table(columns, report.groups, report.clock_hz, layout.width);
}

std::vector<const SampleColumn*> sample_table_columns() {
  std::vector<const SampleColumn*> columns;
  for (const std::string_view field : sample_table_order()) {
    const auto found = std::ranges::find(sample_columns(), field,
                                         [](const SampleColumn& c) { return c.column.field; });
    assert(found != sample_columns().end());
    if (found != sample_columns().end()) {
      columns.push_back(&*found);
    }
  }
  return columns;
}

}  // namespace

std::string table_name(const std::string& name, const kadu_profile::Dimensions& dimensions) {
  const auto phase = dimensions.find("phase");
  const auto epoch = dimensions.find("epoch");
  if (dimensions.size() == 2 && phase != dimensions.end() && epoch != dimensions.end()) {
    return "phase " + phase->second + " epoch " + epoch->second;
  }
  return name;
}

std::string_view share_heading(kadu_profile::SortBy sort_by) {
  switch (sort_by) {
    case kadu_profile::SortBy::WorkCycles:
      return "% of tile time";
    case kadu_profile::SortBy::Samples:
      return "% of matched";
    case kadu_profile::SortBy::PhaseCycles:
    case kadu_profile::SortBy::MaximumCycles:
    case kadu_profile::SortBy::Name:
      break;
  }
  return "% of span";
}

std::string render_table(const QueryReport& report, const std::string& profile,
                         const TimeBase& base, const TableLayout& layout) {
  std::string out =
      fmt::format("{}: {}, {}, {} matched; {}; {}\n", kadu_io::path_text(profile),
                  counted(report.tile_count, "tile", "tiles"),
                  counted(report.sample_count, "sample", "samples"), report.matched_sample_count,
                  span_text(report), time_base_phrase(base));
  if (report.at_offset) {
    out += fmt::format("samples running at cycle {}\n", *report.at_offset);
  }
  if (has_window(report)) {
    out += fmt::format("samples cut to the window {} ({} cycles of the span)\n",
                       window_text(report), covered_span(report));
  }
  out += "\n";
  if (report.groups.empty()) {
    out += std::string(no_group_reason(report)) + "\n";
  } else {
    out += group_table(report, layout);
  }
  if (!report.samples.empty()) {
    out += fmt::format("\nlongest {}\n", counted(report.samples.size(), "sample", "samples")) +
           aligned_table(sample_table_columns(), report.samples, report.clock_hz, layout.width);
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
  const auto columns = shown_in(group_columns(), false);
  std::vector<Column> titles = headings(columns);
  for (const std::string& name : dimension_names) {
    titles.push_back({name, "dimensions." + name, Align::Left});
  }
  Table table(std::move(titles));
  for (const GroupSummary& group : report.groups) {
    std::vector<Cell> row = cells(columns, group, report.clock_hz);
    for (const std::string& name : dimension_names) {
      const auto found = group.dimensions.find(name);
      row.emplace_back(found == group.dimensions.end() ? std::string() : found->second);
    }
    table.add_row(std::move(row));
  }
  return table.csv();
}

void write_group_fields(kadu_json::JsonWriter& json, const GroupSummary& group,
                        std::uint64_t clock_hz) {
  const auto group_fields = shown_in(group_columns(), false);
  for (const GroupColumn* column : group_fields) {
    json.key(column->column.field);
    write_cell(json, column->cell(group, clock_hz));
    if (column == group_fields.front()) {
      // group_columns() opens with the name, and the dimensions belong with
      // it: together they say what the group is.
      json.key("dimensions");
      write_dimensions(json, group.dimensions);
    }
  }
}

std::string render_json(const QueryReport& report, const TimeBase& base) {
  std::string out;
  kadu_json::JsonWriter json(out, 2);
  json.begin_object();
  write_capture_counts(json, report);
  json.key("profile_span_ms");
  write_cell(json, milliseconds(report.profile_span_ms, report.clock_hz));
  const auto write_cycle = [&json](std::uint64_t cycle) { json.integer(cycle); };
  json.key("at_offset");
  write_or_null(json, report.at_offset, write_cycle);
  json.key("window");
  if (has_window(report)) {
    json.begin_object();
    const auto side = [&](std::string_view key, std::optional<std::uint64_t> cycle) {
      json.key(key);
      write_or_null(json, cycle, write_cycle);
    };
    side("start", report.window_start);
    side("end", report.window_end);
    json.end_object();
  } else {
    json.null();
  }
  write_time_base(json, base);
  json.key("groups").begin_array();
  for (const GroupSummary& group : report.groups) {
    json.begin_object();
    write_group_fields(json, group, report.clock_hz);
    json.end_object();
  }
  json.end_array();
  const auto sample_fields = shown_in(sample_columns(), false);
  json.key("samples").begin_array();
  for (const SampleRecord& sample : report.samples) {
    json.begin_object();
    for (const SampleColumn* column : sample_fields) {
      json.key(column->column.field);
      write_cell(json, column->cell(sample, report.clock_hz));
    }
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += "\n";
  return out;
}

}  // namespace kadu_tool
