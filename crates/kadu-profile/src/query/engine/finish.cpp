/*
 * Turns the merged partial of a whole capture into the final report. finish_query() refuses a
 * partial that covers only some tiles, copies the totals across, then has the groups summarised in
 * parallel, sorted and cut to the query's limit. The partial is taken by value and used up on the
 * way: groups are emptied as they are summarised and sample records are moved out.
 */
#include "kadu_profile/partial.hpp"

#include "kadu_profile/group_summary.hpp"
#include "kadu_profile/timebase.hpp"
#include "query/engine/parallel.hpp"
#include "query/engine/partial_summary.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

// Each group's summary, in the partial's order, on up to `threads` threads.
std::vector<GroupSummary> summaries(std::vector<PartialGroup>& groups, std::uint64_t clock_hz,
                                    unsigned threads) {
  // Sized before the threads start, so a call writes only the element of its own index and the
  // vector never reallocates under them.
  std::vector<GroupSummary> summaries(groups.size());
  internal::for_each_index(groups.size(), threads, [&](std::size_t index) {
    summaries[index] = internal::partial_summary(groups[index], clock_hz);
    groups[index] = PartialGroup{};  // freed as its summary is made
  });
  return summaries;
}

std::vector<GroupSummary> ordered_groups(std::vector<PartialGroup>& groups, const Query& query,
                                         std::uint64_t clock_hz, unsigned threads) {
  std::vector<GroupSummary> ordered = summaries(groups, clock_hz, threads);
  // compare_groups is total over distinct names, so the partial's order
  // cannot show through.
  std::ranges::sort(ordered, [&query](const GroupSummary& left, const GroupSummary& right) {
    return compare_groups(query.sort_by, left, right) < 0;
  });
  // Cut only after the sort, so the groups kept are the first in the query's order. A limit of 0
  // leaves no groups; with 5 groups, a limit of 5 or more changes nothing.
  if (query.limit && *query.limit < ordered.size()) {
    ordered.resize(static_cast<std::size_t>(*query.limit));
  }
  return ordered;
}

}  // namespace

std::expected<QueryReport, std::string> finish_query(QueryPartial whole, unsigned threads) {
  // The tile range is half-open: for a capture of 8 tiles only 0 to 8 passes, while 0 to 4 is an
  // error.
  if (whole.first_tile != 0 || whole.end_tile != whole.capture_tiles) {
    return std::unexpected("the partial covers tiles " + std::to_string(whole.first_tile) + " to " +
                           std::to_string(whole.end_tile) + " of the capture's " +
                           std::to_string(whole.capture_tiles) + ", not all of them");
  }
  QueryReport report;
  report.clock_hz = whole.clock_hz;
  report.tile_count = whole.capture_tiles;
  report.sample_count = whole.sample_count;
  report.matched_sample_count = whole.matched_sample_count;
  report.profile_span_cycles = whole.profile_span;
  report.profile_span_ms = cycles_to_ms(whole.profile_span, whole.clock_hz);
  report.at_offset = whole.query.at_offset;
  report.window_start = whole.query.window_start;
  report.window_end = whole.query.window_end;
  report.groups =
      ordered_groups(whole.groups, whole.query, whole.clock_hz, internal::thread_count(threads));
  report.samples.reserve(whole.samples.size());
  // Samples keep the partial's order; no sorting or limit is applied here.
  for (PartialSample& sample : whole.samples) {
    report.samples.push_back(std::move(sample.record));
  }
  return report;
}

}  // namespace kadu_profile
