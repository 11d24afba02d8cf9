#pragma once

// What more than one binding shares: the query that the query command's
// flags ask for, and the reports as the dicts the package wraps, so that a
// query run in one call and one finished from merged partials give Python
// the same thing.
#include <kadu_profile/kadu_profile.hpp>

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace kadu_python {

// The query that `flags` (the query command's flags, e.g. {"--group-by",
// "phase"}) ask for, read by the tool's own parser; std::invalid_argument
// (ValueError) with the tool's message when one is wrong.
[[nodiscard]] kadu_profile::Query parse_query(std::vector<std::string> flags);

// `report` as the dict kadu.QueryResult is built from: its scalars, then
// "groups" and "samples" as columns under the tool's JSON field names.
[[nodiscard]] pybind11::dict query_report_dict(const kadu_profile::QueryReport& report);

// `database` as the dict kadu.CalibrationDatabase is built from, with
// `json`, the document `kadu calibrate` writes for it.
[[nodiscard]] pybind11::dict calibration_database_dict(
    const kadu_profile::CalibrationDatabase& database, const std::string& json);

}  // namespace kadu_python
