/*
 * Names the figure behind a sort order; the views it returns refer to string literals, so callers
 * may keep them for the whole run.
 */
#include "diff/diff_fields.hpp"

namespace kadu_tool {

std::string_view ranking_figure_field(kadu_profile::SortBy sort_by) noexcept {
  switch (sort_by) {
    case kadu_profile::SortBy::PhaseCycles:
      return "phase_cycles";
    case kadu_profile::SortBy::MaximumCycles:
      return "maximum_cycles";
    case kadu_profile::SortBy::Samples:
      return "sample_count";
    case kadu_profile::SortBy::WorkCycles:
    case kadu_profile::SortBy::Name:
      break;
  }
  return "work_cycles";
}

}  // namespace kadu_tool
