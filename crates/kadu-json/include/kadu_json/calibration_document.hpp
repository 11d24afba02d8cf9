#pragma once

// The calibration database as the JSON document `kadu calibrate` and Python
// write, and the note both add when the captures it was built from disagree
// on their clock.

#include "kadu_json/json_writer.hpp"

#include <kadu_package/calibration_records.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace kadu_json {

// Dimensions as one JSON object, names in their byte order.
void write_dimensions(JsonWriter& json, const kadu_package::Dimensions& dimensions);

// One measurement's fields, as its object in the document holds them: its
// key (kernel and dimensions), then its statistics. Written into an object
// the caller has opened.
void write_measurement_fields(JsonWriter& json,
                              const kadu_package::CalibrationMeasurement& measurement);

// `database` as the JSON document `kadu calibrate` writes, indented by two
// spaces: its fields, then each measurement's key (kernel and dimensions)
// and statistics, in the database's order.
[[nodiscard]] std::string render_json(const kadu_package::CalibrationDatabase& database);

// The same document with each measurement's cycles per invocation after its
// statistics, as "cycles": [[cycles, count], ...] (ascending cycles), for
// every measurement whose key `cycles` holds (ascending key, as a
// calibration partial holds them); measurements it does not hold have no
// such field. With `cycles` empty, render_json(database) byte for byte.
[[nodiscard]] std::string render_json(const kadu_package::CalibrationDatabase& database,
                                      std::span<const kadu_package::CalibrationCycles> cycles);

// The first file of each distinct clock, in the order given:
// "a.json" has clock_hz 1330000000, "b.json" has 1850000000. Empty when the
// clocks agree. `names[i]` names the capture of `clocks_hz[i]`; the two must
// be equally long.
[[nodiscard]] std::string clock_differences(std::span<const std::string> names,
                                            std::span<const std::uint64_t> clocks_hz);

}  // namespace kadu_json
