#pragma once

// The analysis library: the common time base of a report, queries with group
// summaries, exchange role accounting and the calibration database.
#include "kadu_profile/calibration.hpp"
#include "kadu_profile/diff.hpp"
#include "kadu_profile/exchange_role_totals.hpp"
#include "kadu_profile/exchange_roles.hpp"
#include "kadu_profile/group_key.hpp"
#include "kadu_profile/group_summary.hpp"
#include "kadu_profile/matching.hpp"
#include "kadu_profile/partial.hpp"
#include "kadu_profile/placement.hpp"
#include "kadu_profile/query.hpp"
#include "kadu_profile/query_definition.hpp"
#include "kadu_profile/query_report.hpp"
#include "kadu_profile/rank_test.hpp"
#include "kadu_profile/records.hpp"
#include "kadu_profile/report_fields.hpp"
#include "kadu_profile/timebase.hpp"
#include "kadu_profile/timeline.hpp"
