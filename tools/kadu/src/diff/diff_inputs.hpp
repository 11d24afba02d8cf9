#pragma once

// What `kadu diff` compares: two captures, or two calibration databases,
// told apart by their first bytes.

#include "command_options.hpp"
#include "failure.hpp"

#include <kadu_json/calibration_reader.hpp>

#include <string>

namespace kadu_tool {

enum class InputKind { Capture, CalibrationDatabase };

// What the two inputs are: calibration databases when the file named
// (standard input, "-", takes the kind of the other) opens as a calibration
// document (kadu_json::opens_calibration_document), captures otherwise
// (whose reading then reports any fault). A usage failure when one is a
// database and the other is not, naming which is which.
[[nodiscard]] Outcome<InputKind> input_kinds(const std::string& base, const std::string& changed);

// The calibration document at `path` ("-": standard input) within the size
// limit of `input`.
[[nodiscard]] Outcome<kadu_json::CalibrationDocument> load_calibration(const std::string& path,
                                                                       const InputOptions& input);

}  // namespace kadu_tool
