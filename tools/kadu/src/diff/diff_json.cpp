/*
 * Writes either kind of diff as JSON through a JsonWriter that appends to a local string. Both
 * render functions have the same shape: the two sides, a description of the noise test, then an
 * array with one object per group or key in the order the diff holds them. Small helpers write the
 * nested values, and an absent side or test becomes null rather than a missing field, so readers
 * can rely on the same fields in each entry. Text comes out in call order, so a key must be
 * followed at once by its value and each begin by its end.
 */
#include "diff/diff_json.hpp"

#include "diff/diff_fields.hpp"
#include "diff/test_columns.hpp"
#include "json_records.hpp"
#include "query_rendering.hpp"

#include <kadu_json/calibration_document.hpp>
#include <kadu_json/json_writer.hpp>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kadu_tool {
namespace {

using kadu_json::JsonWriter;

// A real number, or null when there is none.
void write_optional_real(JsonWriter& json, std::optional<double> value) {
  write_or_null(json, value, [&json](double real) { json.real(real); });
}

void write_side(JsonWriter& json, std::string_view capture, const kadu_profile::DiffSide& side) {
  json.begin_object();
  json.key("capture").string(capture);
  write_capture_counts(json, side);
  json.key("figure_total").integer(side.figure_total);
  json.end_object();
}

// How the groups (keys) were tested; `tested_field` names the family's size.
void write_test_description(JsonWriter& json, const kadu_profile::DiffOptions& options,
                            std::string_view tested_field, std::uint64_t tested) {
  json.begin_object();
  json.key("method").string(k_test_method);
  json.key("shift").string(k_shift_method);
  json.key("confidence").real(options.confidence);
  json.key("correction").string(k_correction);
  json.key("alpha").real(options.alpha);
  // Tells the reader how many samples a side needs before a group is tested, which helps explain a
  // null test further down.
  json.key("least_samples").integer(kadu_profile::k_least_tested_samples);
  json.key(tested_field).integer(tested);
  json.end_object();
}

void write_test(JsonWriter& json, const std::optional<kadu_profile::RankTest>& test,
                std::optional<double> adjusted_p_value) {
  // The lambda ignores the unwrapped test because append_test_cells takes the optional itself. The
  // CSV form calls the same function, so both formats draw their test values from the same cells.
  write_object_or_null(json, test, [&](const kadu_profile::RankTest&) {
    std::vector<Cell> cells;
    append_test_cells(cells, test, adjusted_p_value);
    const std::span<const std::string_view> fields = test_fields();
    // Pairs names and values by position, so test_fields() and append_test_cells must keep the
    // same order. The double bound stops at the shorter of the two lists.
    for (std::size_t index = 0; index < fields.size() && index < cells.size(); ++index) {
      json.key(fields[index]);
      write_cell(json, cells[index]);
    }
  });
}

void write_group(JsonWriter& json, const std::optional<kadu_profile::GroupSummary>& group,
                 std::uint64_t clock_hz) {
  write_object_or_null(json, group, [&](const kadu_profile::GroupSummary& present) {
    write_group_fields(json, present, clock_hz);
  });
}

void write_measurement(JsonWriter& json,
                       const std::optional<kadu_profile::CalibrationMeasurement>& measurement) {
  write_object_or_null(json, measurement, [&](const kadu_profile::CalibrationMeasurement& present) {
    kadu_json::write_measurement_fields(json, present);
  });
}

void write_database(JsonWriter& json, std::string_view file,
                    const kadu_profile::CalibrationDatabase& database) {
  json.begin_object();
  json.key("database").string(file);
  json.key("target").string(database.target);
  json.key("build_id").string(database.build_id);
  json.key("clock_hz").integer(database.clock_hz);
  json.end_object();
}

}  // namespace

std::string render_diff_json(const kadu_profile::DiffReport& diff, const DiffNames& names) {
  std::string out;
  // The writer appends to `out` as it goes, so `out` must be declared first and outlive it, and
  // nothing else may touch the string until the outermost object is closed.
  JsonWriter json(out, 2);
  json.begin_object();
  json.key("base");
  write_side(json, names.base, diff.base);
  json.key("new");
  write_side(json, names.changed, diff.changed);
  json.key("ranking_figure").string(ranking_figure_field(diff.query.sort_by));
  json.key("group_by").string(kadu_profile::group_by_name(diff.query.group_by));
  json.key("test");
  write_test_description(json, diff.options, "tested_groups", diff.tested_groups);
  json.key("groups").begin_array();
  for (const kadu_profile::GroupChange& group : diff.groups) {
    json.begin_object();
    json.key("name").string(group.name);
    json.key("dimensions");
    kadu_json::write_dimensions(json, group.dimensions);
    json.key("status").string(kadu_profile::change_status_name(group.status));
    // Both figures are written as integers even when a side lacks the group. The null under "base"
    // or "new" is what tells an absent group from one whose figure really is 0.
    json.key("base_figure").integer(group.base_figure);
    json.key("new_figure").integer(group.changed_figure);
    // Signed because a figure can fall: going from 130 to 123 is a change of -7.
    json.key("change").signed_integer(group.change);
    json.key("percent");
    write_optional_real(json, group.percent);
    // Each side's group in its own capture's clock.
    json.key("base");
    write_group(json, group.base, diff.base.clock_hz);
    json.key("new");
    write_group(json, group.changed, diff.changed.clock_hz);
    json.key("test");
    write_test(json, group.test, group.adjusted_p_value);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += "\n";
  return out;
}

// The options come as an argument here, while render_diff_json finds them in its report. They must
// be the ones given to diff_calibrations, or the alpha and confidence described would not be those
// applied.
std::string render_key_diff_json(const kadu_profile::CalibrationDiff& diff,
                                 const CalibrationSides& databases, const DiffNames& names,
                                 const kadu_profile::DiffOptions& options) {
  std::string out;
  JsonWriter json(out, 2);
  json.begin_object();
  json.key("base");
  write_database(json, names.base, databases.base);
  json.key("new");
  write_database(json, names.changed, databases.changed);
  json.key("test");
  write_test_description(json, options, "tested_keys", diff.tested_keys);
  json.key("keys").begin_array();
  for (const kadu_profile::KeyChange& key : diff.keys) {
    json.begin_object();
    json.key("kernel").string(key.key.kernel);
    json.key("dimensions");
    kadu_json::write_dimensions(json, key.key.dimensions);
    json.key("status").string(kadu_profile::change_status_name(key.status));
    json.key("base");
    write_measurement(json, key.base);
    json.key("new");
    write_measurement(json, key.changed);
    json.key("median_change").signed_integer(key.median_change);
    json.key("median_percent");
    write_optional_real(json, key.median_percent);
    json.key("test");
    write_test(json, key.test, key.adjusted_p_value);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += "\n";
  return out;
}

}  // namespace kadu_tool
