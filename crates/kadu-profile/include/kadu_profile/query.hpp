#pragma once

#include "kadu_profile/group_key.hpp"
#include "kadu_profile/group_summary.hpp"
#include "kadu_profile/matching.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/query_report.hpp"
#include "kadu_profile/records.hpp"

namespace kadu_profile {

// Runs `query` over `report` in one pass. Never fails; the result depends only
// on the two arguments.
[[nodiscard]] QueryReport query(const ProfileReport& report, const Query& query);

// The same report, computed on up to `threads` threads (0: the hardware's
// concurrency), each scanning a run of consecutive tiles.
[[nodiscard]] QueryReport query(const ProfileReport& report, const Query& query, unsigned threads);

// The same reports for the column form of a capture: equal, field for field,
// to the query of the equivalent ProfileReport. Filters and groups work on
// text ids, so a sample costs no text compare and no hash of text.
[[nodiscard]] QueryReport query(const ColumnarProfile& profile, const Query& query);
[[nodiscard]] QueryReport query(const ColumnarProfile& profile, const Query& query,
                                unsigned threads);

}  // namespace kadu_profile
