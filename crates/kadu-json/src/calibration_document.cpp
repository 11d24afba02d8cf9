/*
 * Turns a calibration database into JSON text, and words a message telling which named inputs
 * differ in clock rate. The shorter render_json passes on an empty span, so its output holds no
 * histograms; the longer one writes the top-level fields, then the measurements through
 * write_measurement_fields, adding a histogram where one with the same key is found. The field
 * names are those the calibration reader of this library asks for.
 */
#include "kadu_json/calibration_document.hpp"

#include <kadu_io/message_text.hpp>

#include <algorithm>
#include <set>

namespace kadu_json {

void write_dimensions(JsonWriter& json, const kadu_package::Dimensions& dimensions) {
  json.begin_object();
  for (const auto& [name, value] : dimensions) {
    json.key(name).string(value);
  }
  json.end_object();
}

void write_measurement_fields(JsonWriter& json,
                              const kadu_package::CalibrationMeasurement& measurement) {
  json.key("key").begin_object();
  json.key("kernel").string(measurement.key.kernel);
  json.key("dimensions");
  write_dimensions(json, measurement.key.dimensions);
  json.end_object();
  json.key("samples").integer(measurement.samples);
  json.key("minimum_cycles").integer(measurement.minimum_cycles);
  json.key("median_cycles").integer(measurement.median_cycles);
  json.key("p95_cycles").integer(measurement.p95_cycles);
  json.key("maximum_cycles").integer(measurement.maximum_cycles);
}

std::string render_json(const kadu_package::CalibrationDatabase& database) {
  return render_json(database, {});
}

std::string render_json(const kadu_package::CalibrationDatabase& database,
                        std::span<const kadu_package::CalibrationCycles> cycles) {
  std::string out;
  JsonWriter json(out, 2);
  json.begin_object();
  json.key("schema_version").integer(database.schema_version);
  json.key("target").string(database.target);
  json.key("build_id").string(database.build_id);
  json.key("clock_hz").integer(database.clock_hz);
  json.key("measurements").begin_array();
  for (const auto& measurement : database.measurements) {
    json.begin_object();
    write_measurement_fields(json, measurement);
    // The binary search needs `cycles` in ascending key order; otherwise an entry could be missed
    // and its histogram left out without an error. It finds the first key not less than the wanted
    // one, so the equality test below tells a match from a neighbour.
    const auto found = std::ranges::lower_bound(cycles, measurement.key, {},
                                                &kadu_package::CalibrationCycles::key);
    if (found != cycles.end() && found->key == measurement.key) {
      json.key("cycles").begin_array();
      for (const kadu_package::DurationCount& entry : found->cycles) {
        json.begin_array().integer(entry.cycles).integer(entry.count).end_array();
      }
      json.end_array();
    }
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += "\n";
  return out;
}

// Names the first input at each distinct clock rate, or gives an empty string when the rates
// agree. For a, b and c at 100, 100 and 200 it says that a has clock_hz 100 and c has 200, leaving
// out b.
std::string clock_differences(std::span<const std::string> names,
                              std::span<const std::uint64_t> clocks_hz) {
  std::set<std::uint64_t> clocks;
  std::string text;
  for (std::size_t index = 0; index < clocks_hz.size() && index < names.size(); ++index) {
    const std::uint64_t clock_hz = clocks_hz[index];
    if (clocks.insert(clock_hz).second) {
      text += (text.empty() ? "" : ", ") + kadu_io::quoted_path(names[index]) +
              (text.empty() ? " has clock_hz " : " has ") + std::to_string(clock_hz);
    }
  }
  return clocks.size() > 1 ? text : std::string();
}

}  // namespace kadu_json
