/*
 * Renders a calibration key diff as an aligned table for reading and as CSV. Both forms walk the
 * one list in statistics(), so their headings and cells follow its entries together. Titles are
 * built first and each row then pushes its cells in the same order, since position alone ties a
 * cell to its column. The table puts both sides of a statistic in one cell, except for the median,
 * while the CSV gives each side its own column and takes the test's columns from test_fields.
 */
#include "diff/diff_cells.hpp"
#include "diff/diff_table.hpp"
#include "diff/test_columns.hpp"
#include "table.hpp"

#include <kadu_io/message_text.hpp>

#include <fmt/format.h>

#include <functional>
#include <set>
#include <vector>

namespace kadu_tool {
namespace {

using kadu_profile::CalibrationDatabase;
using kadu_profile::CalibrationMeasurement;
using kadu_profile::KeyChange;

// "\"a.json\": target ipu, build 1.2, clock_hz 1850000000, 17 measurements".
std::string database_text(std::string_view file, const CalibrationDatabase& database) {
  return fmt::format("{}: target {}, build {}, clock_hz {}, {}",
                     kadu_io::path_text(std::string(file)), kadu_io::quoted(database.target),
                     kadu_io::quoted(database.build_id), database.clock_hz,
                     counted(database.measurements.size(), "measurement", "measurements"));
}

// The statistics of a measurement, each under its document field name, in
// the document's order.
struct Statistic {
  // The field names the CSV column and the title heads the table's; both view string literals in
  // statistics(), so they stay valid for the whole run.
  std::string_view field;
  std::string_view title;
  std::function<std::uint64_t(const CalibrationMeasurement&)> value;
  // The rank handed to fitted_table for this statistic's column; the CSV does not use it. The
  // median leaves it at 0 because render_key_diff_table sets the ranks of the two median columns
  // itself.
  int fit_rank = 0;
};

// Built on the first call and shared by reference afterwards. The order matters beyond the column
// order: render_key_diff_table takes index 2 as the median, so an entry inserted before it would
// put another statistic under the median headings.
const std::vector<Statistic>& statistics() {
  static const std::vector<Statistic> list = {
      {"samples", "samples", [](const CalibrationMeasurement& m) { return m.samples; }, 4},
      {"minimum_cycles", "min cycles",
       [](const CalibrationMeasurement& m) { return m.minimum_cycles; }, 6},
      {"median_cycles", "median cycles",
       [](const CalibrationMeasurement& m) { return m.median_cycles; }},
      {"p95_cycles", "p95 cycles", [](const CalibrationMeasurement& m) { return m.p95_cycles; }, 5},
      {"maximum_cycles", "max cycles",
       [](const CalibrationMeasurement& m) { return m.maximum_cycles; }, 5},
  };
  return list;
}

// A side with no measurement gives Unknown instead of 0, so a key present in one database only is
// not taken for one that measured zero cycles.
Cell statistic_cell(const std::optional<CalibrationMeasurement>& measurement,
                    const Statistic& statistic) {
  return measurement ? Cell{statistic.value(*measurement)} : Cell{Unknown{}};
}

std::string dimensions_text(const kadu_profile::Dimensions& dimensions) {
  std::string text;
  for (const auto& [name, value] : dimensions) {
    // The separator goes in front of every pair but the first, so a=1 and b=2 give "a=1 b=2" with
    // nothing trailing, and a key without dimensions gives an empty text.
    text += (text.empty() ? "" : " ") + name + "=" + value;
  }
  return text;
}

}  // namespace

std::string render_key_diff_table(const kadu_profile::CalibrationDiff& diff,
                                  const CalibrationSides& databases, const DiffNames& names,
                                  const kadu_profile::DiffOptions& options,
                                  const DiffLayout& layout) {
  std::vector<kadu_profile::ChangeStatus> statuses = layout.statuses;
  if (statuses.empty()) {
    for (const KeyChange& key : diff.keys) {
      statuses.push_back(key.status);
    }
  }
  std::string out = fmt::format("base {}\nnew  {}\n", database_text(names.base, databases.base),
                                database_text(names.changed, databases.changed));
  out += fmt::format(
      "by calibration key, largest change of the median times samples first\n{}: {}\n",
      test_sentence(diff.tested_keys, "key", "keys", options.alpha), status_tally(statuses));
  if (!layout.selection.empty()) {
    out += layout.selection + "\n";
  }
  out += "\n";
  if (diff.keys.empty()) {
    return out + "no key: both databases are empty\n";
  }
  std::vector<Column> titles = {{"kernel", "kernel", Align::Left},
                                {"dimensions", "dimensions", Align::Left},
                                {"status", "status", Align::Left}};
  // Runs parallel to titles: every title pushed below needs its rank pushed here as well, or later
  // ranks would apply to the wrong columns.
  std::vector<int> fit_ranks = {0, 0, 0};
  const Statistic& median = statistics()[2];
  for (const std::string_view side : {"base", "new"}) {
    titles.push_back({fmt::format("{} median", side), ""});
    fit_ranks.push_back(0);
  }
  for (const std::string_view title : {"change", "change %"}) {
    titles.push_back({std::string(title), ""});
    fit_ranks.push_back(0);
  }
  titles.push_back({"shift [95% interval]", ""});
  fit_ranks.push_back(2);
  titles.push_back({"adj. p", ""});
  fit_ranks.push_back(3);
  for (const Statistic& statistic : statistics()) {
    // The median is recognised by its address, which works because statistics() returns the same
    // list on each call. It already has two columns of its own and would otherwise appear again as
    // a pair.
    if (&statistic == &median) {
      continue;
    }
    titles.push_back({std::string(statistic.title), ""});
    fit_ranks.push_back(statistic.fit_rank);
  }
  Table table(std::move(titles));
  for (const KeyChange& key : diff.keys) {
    // Nine cells for the nine titles pushed before the statistics, in the same order; the loop
    // after them adds the four remaining statistics, which makes thirteen columns.
    std::vector<Cell> row = {key.key.kernel,
                             dimensions_text(key.key.dimensions),
                             std::string(kadu_profile::change_status_name(key.status)),
                             statistic_cell(key.base, median),
                             statistic_cell(key.changed, median),
                             signed_text(key.median_change),
                             percent_cell(key.median_percent),
                             shift_cell(key.test),
                             p_value_cell(key.adjusted_p_value)};
    for (const Statistic& statistic : statistics()) {
      if (&statistic != &median) {
        row.emplace_back(
            pair_text(statistic_cell(key.base, statistic), statistic_cell(key.changed, statistic)));
      }
    }
    table.add_row(std::move(row));
  }
  return out + fitted_table(table, fit_ranks, layout.width);
}

std::string render_key_diff_csv(const kadu_profile::CalibrationDiff& diff) {
  // The names are gathered over all keys before any title is made, because every row needs the
  // same columns. The set drops repeats and sorts, so the column order does not depend on the
  // order of the keys.
  std::set<std::string> dimension_names;
  for (const KeyChange& key : diff.keys) {
    for (const auto& [name, value] : key.key.dimensions) {
      dimension_names.insert(name);
    }
  }
  std::vector<Column> titles = {{"kernel", "kernel", Align::Left},
                                {"status", "status", Align::Left},
                                {"median_change", "median_change"},
                                {"median_percent", "median_percent"}};
  // Side outside, statistic inside: base_samples to base_maximum_cycles come first, then the same
  // five for new_. The loops that fill the rows must nest the same way.
  for (const std::string_view side : {"base_", "new_"}) {
    for (const Statistic& statistic : statistics()) {
      const std::string field = std::string(side) + std::string(statistic.field);
      titles.push_back({field, field});
    }
  }
  for (const std::string_view field : test_fields()) {
    titles.push_back({std::string(field), std::string(field)});
  }
  for (const std::string& name : dimension_names) {
    titles.push_back({name, "dimensions." + name, Align::Left});
  }
  Table table(std::move(titles));
  for (const KeyChange& key : diff.keys) {
    std::vector<Cell> row = {
        key.key.kernel, std::string(kadu_profile::change_status_name(key.status)),
        key.median_change,
        key.median_percent ? Cell{Real{*key.median_percent, 2}} : Cell{Unknown{}}};
    for (const auto* side : {&key.base, &key.changed}) {
      for (const Statistic& statistic : statistics()) {
        row.push_back(statistic_cell(*side, statistic));
      }
    }
    append_test_cells(row, key.test, key.adjusted_p_value);
    // Walks the collected names, not the key's own, so the cells stay under their titles: with the
    // names a and b, a key that has only b gets an empty cell and then its value.
    for (const std::string& name : dimension_names) {
      const auto found = key.key.dimensions.find(name);
      row.emplace_back(found == key.key.dimensions.end() ? std::string() : found->second);
    }
    table.add_row(std::move(row));
  }
  return table.csv();
}

}  // namespace kadu_tool
