/*
 * Turns a list of captures held by Python into one calibration database, returned as a dictionary
 * with the rendered JSON beside the fields. `calibrate` collects columns, names and clocks under
 * the interpreter lock, computes and renders without it, and builds Python objects once it is held
 * again. The captures' files are checked before and after the work, so a change found by then
 * stops the result from being returned.
 */
#include "bindings.hpp"
#include "capture.hpp"
#include "python_text.hpp"
#include "report_export.hpp"

#include <kadu_json/calibration_document.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <pybind11/stl.h>

namespace kadu_python {
namespace {

namespace py = pybind11;

// The calibration database of `captures`, as the fields and measurements
// the package wraps plus the JSON document `kadu calibrate` writes. Refused
// (ValueError) as the tool refuses it: the library's message, then which
// files hold which clock when the clocks differ.
py::dict calibrate(const std::vector<const Capture*>& captures, const std::string& target,
                   const std::string& build_id) {
  // The names and clocks are filled in step, so index i means the same capture in both when the
  // clock differences are described.
  std::vector<kadu_package::ColumnarProfile> profiles;
  std::vector<std::string> names;
  std::vector<std::uint64_t> clocks;
  for (const Capture* capture : captures) {
    check_unchanged(*capture);
    profiles.push_back(capture->profile);  // shares the columns
    names.push_back(capture->name);
    clocks.push_back(capture->profile.clock_hz);
  }
  std::expected<kadu_profile::CalibrationDatabase, std::string> database;
  std::string json;
  {
    // Nothing in this block may touch a Python object. The results are declared outside it, so
    // they outlive the lock's release.
    py::gil_scoped_release unlocked;
    database = kadu_profile::calibrate_profiles(profiles, target, build_id);
    if (database) {
      json = kadu_json::render_json(*database);
    }
  }
  // Comes before the error is looked at, so a file that changed midway is reported as that and not
  // as a refused calibration.
  for (const Capture* capture : captures) {
    check_unchanged(*capture);
  }
  if (!database) {
    std::string message = database.error();
    if (const std::string differences = kadu_json::clock_differences(names, clocks);
        !differences.empty()) {
      message += "\n" + differences;
    }
    throw std::invalid_argument(message);
  }
  return calibration_database_dict(*database, json);
}

}  // namespace

py::dict calibration_database_dict(const kadu_profile::CalibrationDatabase& database,
                                   const std::string& json) {
  py::list measurements;
  for (const auto& measurement : database.measurements) {
    py::dict dimensions;
    for (const auto& [name, value] : measurement.key.dimensions) {
      dimensions[python_text(name)] = python_text(value);
    }
    // Readers get these by position, so the order is part of the interface: kernel, dimensions,
    // samples, minimum, median, 95th percentile, maximum.
    measurements.append(py::make_tuple(python_text(measurement.key.kernel), dimensions,
                                       measurement.samples, measurement.minimum_cycles,
                                       measurement.median_cycles, measurement.p95_cycles,
                                       measurement.maximum_cycles));
  }
  py::dict out;
  out["schema_version"] = database.schema_version;
  out["target"] = python_text(database.target);
  out["build_id"] = python_text(database.build_id);
  out["clock_hz"] = database.clock_hz;
  out["measurements"] = measurements;
  out["json"] = python_text(json);
  return out;
}

void bind_calibrate(py::module_& module) {
  module.def("calibrate", &calibrate, py::arg("captures"), py::arg("target"), py::arg("build_id"),
             "The calibration database of several captures of one build");
}

}  // namespace kadu_python
