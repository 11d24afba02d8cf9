/*
 * Renders a capture diff as an aligned table for a terminal and as CSV. The table form prints a
 * heading with both sides, the ranking, the test and a tally of statuses, then the rows fitted to
 * a width, then the totals. The CSV form ignores the layout and gives each side's figures cells of
 * their own. Both take their figures from group_columns(). In the table a DiffColumn ties a title
 * to the function that fills it, but the CSV builds titles and cells in separate loops whose
 * orders must match.
 */
#include "diff/diff_table.hpp"

#include "diff/diff_cells.hpp"
#include "diff/diff_fields.hpp"
#include "diff/test_columns.hpp"
#include "query_columns.hpp"
#include "query_rendering.hpp"
#include "table.hpp"

#include <kadu_io/message_text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

namespace kadu_tool {
namespace {

using kadu_profile::DiffReport;
using kadu_profile::DiffSide;
using kadu_profile::GroupChange;
using kadu_profile::GroupSummary;

// The column of group_columns() named `field`.
const GroupColumn& group_column(std::string_view field) {
  const auto& columns = group_columns();
  const auto found = std::ranges::find(columns, field, [](const GroupColumn& column) {
    return std::string_view(column.column.field);
  });
  // A field that no column has yields the first column, not an error, so the names from
  // ranking_figure_field and k_side_figures must match fields of group_columns().
  return found != columns.end() ? *found : columns.front();
}

// "\"a.kadu\": 1472 tiles, 10000 samples, 9000 matched; span 5000 cycles =
// 0.002703 ms at 1850000000 Hz".
std::string side_text(std::string_view capture, const DiffSide& side) {
  // A clock_hz of 0 means the clock is unknown, so the span is left in cycles and no conversion is
  // tried.
  const std::string span =
      side.clock_hz == 0
          ? fmt::format("span {} cycles; clock unknown (clock_hz 0)", side.profile_span_cycles)
          : fmt::format("span {} cycles = {:.6f} ms at {} Hz", side.profile_span_cycles,
                        kadu_profile::cycles_to_ms(side.profile_span_cycles, side.clock_hz),
                        side.clock_hz);
  return fmt::format("{}: {}, {}, {} matched; {}", kadu_io::path_text(std::string(capture)),
                     counted(side.tile_count, "tile", "tiles"),
                     counted(side.sample_count, "sample", "samples"), side.matched_sample_count,
                     span);
}

// "123 -> 130 (+7, +5.69%)".
std::string change_text(std::uint64_t base, std::uint64_t changed) {
  // When there is no percentage, its comma goes too, and the text ends in "(+7)" rather than "(+7,
  // )".
  const std::optional<double> percent = kadu_profile::percent_change(base, changed);
  return fmt::format("{} -> {} ({}{})", base, changed,
                     signed_text(kadu_profile::signed_change(base, changed)),
                     percent ? fmt::format(", {:+.2f}%", *percent) : std::string());
}

// One side's figure of a group as a cell: unknown when the side lacks it.
Cell side_cell(const std::optional<GroupSummary>& group, std::string_view field,
               std::uint64_t clock_hz) {
  if (!group) {
    return Unknown{};
  }
  return group_column(field).cell(*group, clock_hz);
}

// One column of the aligned table. fit_rank sets what a narrow terminal loses first, highest rank
// first: the p50 pair has 7 and the shift 2. Columns left at 0, such as the name, the status and
// the change, are not part of that sequence.
struct DiffColumn {
  Column column;
  std::function<Cell(const GroupChange&)> cell;
  int fit_rank = 0;
};

// The aligned table's columns: on a narrow terminal the p50s go first, then
// the maxima, the p95s, the counts, the p-value and the shift.
std::vector<DiffColumn> table_columns(const DiffReport& diff) {
  const std::string_view figure = ranking_figure_field(diff.query.sort_by);
  const std::string heading = group_column(figure).column.title;
  const std::uint64_t base_hz = diff.base.clock_hz;
  const std::uint64_t new_hz = diff.changed.clock_hz;
  // Looks at whether the side has the group before using the number, so an absent group shows as
  // unknown and not as a figure of 0. The column functions capture it by value because they
  // outlive this call.
  const auto figure_cell = [](const auto& side, std::uint64_t value) -> Cell {
    return side ? Cell{value} : Cell{Unknown{}};
  };
  std::vector<DiffColumn> columns = {
      {{"group", "name", Align::Left},
       [](const GroupChange& g) -> Cell { return table_name(g.name, g.dimensions); }},
      {{"status", "status", Align::Left},
       [](const GroupChange& g) -> Cell {
         return std::string(kadu_profile::change_status_name(g.status));
       }},
      {{"base " + heading, "base_figure"},
       [figure_cell](const GroupChange& g) { return figure_cell(g.base, g.base_figure); }},
      {{"new " + heading, "new_figure"},
       [figure_cell](const GroupChange& g) { return figure_cell(g.changed, g.changed_figure); }},
      {{"change", "change"}, [](const GroupChange& g) -> Cell { return signed_text(g.change); }},
      {{"change %", "percent"}, [](const GroupChange& g) { return percent_cell(g.percent); }},
      {{"shift [95% interval]", "shift"},
       [](const GroupChange& g) { return shift_cell(g.test); },
       2},
      {{"adj. p", "adjusted_p_value"},
       [](const GroupChange& g) { return p_value_cell(g.adjusted_p_value); },
       3},
  };
  struct SideFigure {
    std::string_view title;
    std::string_view field;
    int fit_rank;
  };
  constexpr SideFigure k_side_figures[] = {{"samples", "sample_count", 4},
                                           {"p50 cycles", "p50_cycles", 7},
                                           {"p95 cycles", "p95_cycles", 5},
                                           {"max cycles", "maximum_cycles", 6}};
  // Both sides in one cell, "542 -> 507", so that a narrow terminal keeps
  // or leaves out a figure's pair together.
  for (const SideFigure& figure_of_side : k_side_figures) {
    const std::string field(figure_of_side.field);
    columns.push_back({{std::string(figure_of_side.title), field},
                       [field, base_hz, new_hz](const GroupChange& g) -> Cell {
                         // Each side goes with its own clock, as the two captures may have run at
                         // different rates; swapping them would misstate a cell that depends on
                         // the clock.
                         return pair_text(side_cell(g.base, field, base_hz),
                                          side_cell(g.changed, field, new_hz));
                       },
                       figure_of_side.fit_rank});
  }
  return columns;
}

std::string group_table(const DiffReport& diff, std::optional<std::size_t> width) {
  const std::vector<DiffColumn> columns = table_columns(diff);
  std::vector<Column> titles;
  // Filled in the same pass as the titles, so fit_ranks[i] belongs to column i of the table;
  // fitted_table receives the two separately.
  std::vector<int> fit_ranks;
  for (const DiffColumn& column : columns) {
    titles.push_back(column.column);
    fit_ranks.push_back(column.fit_rank);
  }
  Table table(std::move(titles));
  for (const GroupChange& group : diff.groups) {
    std::vector<Cell> row;
    row.reserve(columns.size());
    for (const DiffColumn& column : columns) {
      row.push_back(column.cell(group));
    }
    table.add_row(std::move(row));
  }
  return fitted_table(table, fit_ranks, width);
}

}  // namespace

std::string render_diff_table(const DiffReport& diff, const DiffNames& names,
                              const DiffLayout& layout) {
  const std::string_view figure = ranking_figure_field(diff.query.sort_by);
  const std::string& heading = group_column(figure).column.title;
  // The caller's statuses cover the diff before the gate and the limit cut it, so the tally can
  // exceed the rows shown: 40 statuses over 5 rows is normal. Only when none are supplied are the
  // remaining groups counted instead.
  std::vector<kadu_profile::ChangeStatus> statuses = layout.statuses;
  if (statuses.empty()) {
    for (const GroupChange& group : diff.groups) {
      statuses.push_back(group.status);
    }
  }
  std::string out = fmt::format("base {}\nnew  {}\n", side_text(names.base, diff.base),
                                side_text(names.changed, diff.changed));
  out += fmt::format("by {}, largest change of {} first\n{}: {}\n",
                     kadu_profile::group_by_name(diff.query.group_by), heading,
                     test_sentence(diff.tested_groups, "group", "groups", diff.options.alpha),
                     status_tally(statuses));
  if (!layout.selection.empty()) {
    out += layout.selection + "\n";
  }
  out += "\n";
  if (diff.groups.empty()) {
    // The sides' own counts tell a query that matched nothing from a list that is empty for some
    // other reason; one matching sample on either side is enough for the second text.
    out += diff.base.matched_sample_count == 0 && diff.changed.matched_sample_count == 0
               ? "no group: no sample matches in either capture\n"
               : "no group shown\n";
  } else {
    out += group_table(diff, layout.width);
  }
  // Totals come from the two sides, not from the rows, so neither the gate nor the limit changes
  // them.
  out += fmt::format("\ntotal {}: {}; span: {}\n", heading,
                     change_text(diff.base.figure_total, diff.changed.figure_total),
                     change_text(diff.base.profile_span_cycles, diff.changed.profile_span_cycles));
  return out;
}

std::string render_diff_csv(const DiffReport& diff) {
  // Groups may carry different dimensions, so the columns are the union over the groups still in
  // the diff. The set sorts the names and drops repeats: one group with b and another with a and b
  // give the columns a, b. Groups without a name in it are padded below.
  std::set<std::string> dimension_names;
  for (const GroupChange& group : diff.groups) {
    for (const auto& [name, value] : group.dimensions) {
      dimension_names.insert(name);
    }
  }
  std::vector<const GroupColumn*> figures;
  for (const GroupColumn& column : group_columns()) {
    // The name already opens the row, so it is not repeated for each side.
    if (column.shown == Shown::Everywhere && column.column.field != "name") {
      figures.push_back(&column);
    }
  }
  // The titles must follow the order in which the row loop adds cells: six fixed columns, the base
  // figures, the new figures, the test fields, then the dimensions. With 8 figures, 5 test fields
  // and 2 dimensions that makes 6 + 16 + 5 + 2 = 29. A change to one loop without the other puts
  // values under the wrong heading.
  std::vector<Column> titles = {{"name", "name", Align::Left},  {"status", "status", Align::Left},
                                {"base_figure", "base_figure"}, {"new_figure", "new_figure"},
                                {"change", "change"},           {"percent", "percent"}};
  for (const std::string_view side : {"base_", "new_"}) {
    for (const GroupColumn* column : figures) {
      titles.push_back({std::string(side) + column->column.field,
                        std::string(side) + column->column.field, column->column.align});
    }
  }
  for (const std::string_view field : test_fields()) {
    titles.push_back({std::string(field), std::string(field)});
  }
  for (const std::string& name : dimension_names) {
    // The prefix keeps fields apart: a dimension called "status" gets the field
    // "dimensions.status" and does not clash with the status column's field.
    titles.push_back({name, "dimensions." + name, Align::Left});
  }
  Table table(std::move(titles));
  for (const GroupChange& group : diff.groups) {
    // The two figures are plain numbers here even for a side without the group; that side's base_
    // or new_ cells, filled next, are the ones marked unknown.
    std::vector<Cell> row = {
        group.name,        std::string(kadu_profile::change_status_name(group.status)),
        group.base_figure, group.changed_figure,
        group.change,      group.percent ? Cell{Real{*group.percent, 2}} : Cell{Unknown{}}};
    for (const auto& [side, clock_hz] : {std::pair{&group.base, diff.base.clock_hz},
                                         std::pair{&group.changed, diff.changed.clock_hz}}) {
      for (const GroupColumn* column : figures) {
        row.push_back(*side ? column->cell(**side, clock_hz) : Cell{Unknown{}});
      }
    }
    // Called with or without a test, so it has to add one cell for each name in test_fields(), or
    // the dimension cells after it would shift.
    append_test_cells(row, group.test, group.adjusted_p_value);
    for (const std::string& name : dimension_names) {
      // A dimension this group lacks still takes a cell, left empty, so that the row stays as long
      // as the title list.
      const auto found = group.dimensions.find(name);
      row.emplace_back(found == group.dimensions.end() ? std::string() : found->second);
    }
    table.add_row(std::move(row));
  }
  return table.csv();
}

}  // namespace kadu_tool
