#pragma once

// What more than one binding shares: the reports as the dicts the package
// wraps, so that a query run in one call and one finished from merged
// partials give Python the same thing.
#include <kadu_profile/kadu_profile.hpp>

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace kadu_python {

// One column per field of `groups` under the tool's JSON field names, then
// one "dimensions.NAME" column per dimension (None where a group lacks it);
// times in ms are NaN unless `clock_known`.
[[nodiscard]] pybind11::dict group_columns(const std::vector<kadu_profile::GroupSummary>& groups,
                                           bool clock_known);

// The counts that describe a capture (a query report's, or one side of a
// diff's) into `out`, under the tool's JSON field names.
template <class Capture>
void put_capture_counts(pybind11::dict& out, const Capture& capture) {
  out["clock_hz"] = capture.clock_hz;
  out["tile_count"] = capture.tile_count;
  out["sample_count"] = capture.sample_count;
  out["matched_sample_count"] = capture.matched_sample_count;
  out["profile_span_cycles"] = capture.profile_span_cycles;
}

// `report` as the dict kadu.QueryResult is built from: its scalars, then
// "groups" and "samples" as columns under the tool's JSON field names.
[[nodiscard]] pybind11::dict query_report_dict(const kadu_profile::QueryReport& report);

// `database` as the dict kadu.CalibrationDatabase is built from, with
// `json`, the document `kadu calibrate` writes for it.
[[nodiscard]] pybind11::dict calibration_database_dict(
    const kadu_profile::CalibrationDatabase& database, const std::string& json);

}  // namespace kadu_python
