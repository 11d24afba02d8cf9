#pragma once

// A deliberately plain timeline summary: every cycle of every sample is
// visited one by one and put in its bucket. Only for small generated reports
// whose samples span few cycles; tests check the real summary against it.

#include <kadu_profile/kadu_profile.hpp>
#include <kadu_profile/timeline.hpp>

namespace kadu_profile::reference {

// The summary timeline_summary should give for the column form of `report`
// and a request it takes (no problem).
[[nodiscard]] TimelineSummary timeline(const ProfileReport& report, const Query& query,
                                       const TimelineRequest& request);

}  // namespace kadu_profile::reference
