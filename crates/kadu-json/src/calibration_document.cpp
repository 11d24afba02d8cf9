#include "calibration_rendering.hpp"

#include "json_records.hpp"

#include <kadu_json/json_writer.hpp>
#include <kadu_json/message_text.hpp>

#include <set>

namespace kadu_tool {

std::string render_json(const kadu_profile::CalibrationDatabase& database) {
  std::string out;
  kadu_json::JsonWriter json(out, 2);
  json.begin_object();
  json.key("schema_version").integer(database.schema_version);
  json.key("target").string(database.target);
  json.key("build_id").string(database.build_id);
  json.key("clock_hz").integer(database.clock_hz);
  json.key("measurements").begin_array();
  for (const auto& measurement : database.measurements) {
    json.begin_object();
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
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += "\n";
  return out;
}

std::string clock_differences(const std::vector<std::string>& paths,
                              const std::vector<kadu_package::ColumnarProfile>& profiles) {
  std::set<std::uint64_t> clocks;
  std::string text;
  for (std::size_t index = 0; index < profiles.size(); ++index) {
    const std::uint64_t clock_hz = profiles[index].clock_hz;
    if (clocks.insert(clock_hz).second) {
      text += (text.empty() ? "" : ", ") + kadu_json::quoted_path(paths[index]) +
              (text.empty() ? " has clock_hz " : " has ") + std::to_string(clock_hz);
    }
  }
  return clocks.size() > 1 ? text : std::string();
}

}  // namespace kadu_tool
