#pragma once

// Reads the calibration document back (calibration_document.hpp writes it):
// the database, and the per-invocation cycle histograms of the measurements
// that carry them (`kadu calibrate --histograms`).

#include <kadu_package/calibration_records.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_json {

struct CalibrationDocument {
  kadu_package::CalibrationDatabase database;
  // The histogram of every measurement that holds one, ascending key; empty
  // for a document written without histograms.
  std::vector<kadu_package::CalibrationCycles> cycles;
  bool operator==(const CalibrationDocument&) const = default;
};

// Whether a JSON document whose first bytes are `head` is a calibration
// document: its top-level object opens with the field "schema_version",
// which every calibration document opens with and which no profile may hold
// (a profile's fields are format_version, clock_hz and tiles). Whitespace
// before each token is skipped.
[[nodiscard]] bool opens_calibration_document(std::string_view head) noexcept;

// The document `document` (UTF-8 JSON), read strictly: every field of the
// database and of each measurement present once and no other; schema_version
// 1; counts plain decimal integers within their field's range;
// measurements in ascending, distinct key order; a measurement's "cycles", when
// present, [cycles, count] pairs in ascending distinct cycles with counts of
// at least 1 that add up to its samples, from its minimum to its maximum.
// Errors name `name` and the path of the offending value, as in
// "\"db.json\": measurements[2].p95_cycles: number 4294967296 is out of
// range for an unsigned 32-bit integer".
[[nodiscard]] std::expected<CalibrationDocument, std::string> parse_calibration_document(
    std::string_view document, std::string_view name);

// The document in the file `path` ("-" is a file of that name), refused
// when larger than `max_input_bytes`.
[[nodiscard]] std::expected<CalibrationDocument, std::string> read_calibration_document(
    const std::filesystem::path& path, std::uint64_t max_input_bytes);

// The same read from the open `descriptor` (standard input, say) to its
// end, called `name` in messages.
[[nodiscard]] std::expected<CalibrationDocument, std::string> read_calibration_descriptor(
    int descriptor, std::string_view name, std::uint64_t max_input_bytes);

}  // namespace kadu_json
