/*
 * Compares two profiles group by group and ranks the groups by how far their figures moved.
 * Captures are first scanned into one partial per side, then take the same path as ready-made
 * partials: check that they are comparable, summarize each group, merge the two name-ordered
 * lists, rank-test the matched groups, settle statuses, sort and cut to the limit. The steps
 * depend on that order: matches hold positions in the unsorted list, and the p-values are adjusted
 * as one family before any group is cut away.
 */
#include "kadu_profile/diff.hpp"

#include "diff/internal/noise_verdicts.hpp"
#include "query/engine/parallel.hpp"
#include "query/engine/partial_summary.hpp"

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>

namespace kadu_profile {
namespace {

// The figures of one side: partial summaries of every group, in the
// partial's (name) order.
std::vector<GroupSummary> side_summaries(const QueryPartial& partial, unsigned threads) {
  // Sized up front so that each index writes its own slot and the name order holds whatever order
  // the threads finish in.
  std::vector<GroupSummary> summaries(partial.groups.size());
  internal::for_each_index(partial.groups.size(), threads, [&](std::size_t index) {
    summaries[index] = internal::partial_summary(partial.groups[index], partial.clock_hz);
  });
  return summaries;
}

// Tests against the room left before adding, so the sum stops at 2^64 - 1 instead of wrapping to a
// small total.
std::uint64_t saturating_add(std::uint64_t left, std::uint64_t right) noexcept {
  return right > std::numeric_limits<std::uint64_t>::max() - left
             ? std::numeric_limits<std::uint64_t>::max()
             : left + right;
}

// Has to run before the summaries are moved into the diff, as it reads their figures.
DiffSide side_facts(const QueryPartial& partial, std::span<const GroupSummary> summaries,
                    SortBy sort_by) {
  DiffSide side{
      .clock_hz = partial.clock_hz,
      .tile_count = partial.capture_tiles,
      .sample_count = partial.sample_count,
      .matched_sample_count = partial.matched_sample_count,
      .profile_span_cycles = partial.profile_span,
  };
  for (const GroupSummary& group : summaries) {
    const std::uint64_t figure = ranking_figure(sort_by, group);
    // Maxima of separate groups do not add up to anything meaningful, so under that order the
    // total is the largest of them: groups of 40 and 70 give 70, where the other orders would give
    // 110.
    side.figure_total = sort_by == SortBy::MaximumCycles
                            ? std::max(side.figure_total, figure)
                            : saturating_add(side.figure_total, figure);
  }
  return side;
}

// The missing side's figure stays 0. A group only in the base thus shows a fall of its whole
// figure (-100 percent unless that is 0), and one only in the changed side has no percentage.
GroupChange one_sided(GroupSummary summary, SortBy sort_by, bool in_base) {
  GroupChange change;
  change.name = summary.name;
  change.dimensions = summary.dimensions;
  // Read before the summary is moved from in either branch below.
  const std::uint64_t figure = ranking_figure(sort_by, summary);
  if (in_base) {
    change.base_figure = figure;
    change.base = std::move(summary);
    change.status = ChangeStatus::OnlyInBase;
  } else {
    change.changed_figure = figure;
    change.changed = std::move(summary);
    change.status = ChangeStatus::OnlyInChanged;
  }
  change.change = signed_change(change.base_figure, change.changed_figure);
  change.percent = percent_change(change.base_figure, change.changed_figure);
  return change;
}

// Leaves the status and test unset: test_matches fills in the test, and settle_statuses picks the
// status once every p-value is known.
GroupChange matched(GroupSummary base, GroupSummary changed, SortBy sort_by) {
  GroupChange change;
  change.name = base.name;
  change.dimensions = base.dimensions;
  change.base_figure = ranking_figure(sort_by, base);
  change.changed_figure = ranking_figure(sort_by, changed);
  change.change = signed_change(change.base_figure, change.changed_figure);
  change.percent = percent_change(change.base_figure, change.changed_figure);
  // The moves come last because the name, dimensions and figures above are read from these
  // summaries.
  change.base = std::move(base);
  change.changed = std::move(changed);
  return change;
}

// A group found on both sides: its place in the diff and in each partial.
struct Match {
  std::size_t change = 0;
  std::size_t base = 0;
  std::size_t changed = 0;
};

// Both sides' groups in one list, walked by name (both ascending, distinct),
// and where the matched ones are.
std::vector<GroupChange> matched_groups(const QueryPartial& base, const QueryPartial& changed,
                                        std::vector<GroupSummary> base_summaries,
                                        std::vector<GroupSummary> changed_summaries, SortBy sort_by,
                                        std::vector<Match>& matches) {
  // With base groups a, c and changed groups b, c, the walk emits a as only in base, b as only in
  // changed, then c as matched, recorded as {2, 1, 1}.
  std::vector<GroupChange> changes;
  std::size_t b = 0;
  std::size_t c = 0;
  while (b < base.groups.size() || c < changed.groups.size()) {
    // Exhaustion of a list is tested before its element is read, so neither index goes past the
    // end. The names come from the partials, which stay intact while the summaries are moved out.
    if (c == changed.groups.size() ||
        (b < base.groups.size() && base.groups[b].name < changed.groups[c].name)) {
      changes.push_back(one_sided(std::move(base_summaries[b]), sort_by, true));
      ++b;
    } else if (b == base.groups.size() || changed.groups[c].name < base.groups[b].name) {
      changes.push_back(one_sided(std::move(changed_summaries[c]), sort_by, false));
      ++c;
    } else {
      // The size is taken before the push, so it is the index the new entry is about to get.
      matches.push_back({changes.size(), b, c});
      changes.push_back(
          matched(std::move(base_summaries[b]), std::move(changed_summaries[c]), sort_by));
      ++b;
      ++c;
    }
  }
  return changes;
}

// The rank test of every matched group, on up to `threads` threads.
void test_matches(std::vector<GroupChange>& changes, std::span<const Match> matches,
                  const QueryPartial& base, const QueryPartial& changed, double confidence,
                  unsigned threads) {
  // Every match names a different entry of `changes`, and the vector is not resized here, so the
  // threads write to separate elements without a lock.
  internal::for_each_index(matches.size(), threads, [&](std::size_t index) {
    const Match& match = matches[index];
    changes[match.change].test = rank_test(base.groups[match.base].durations,
                                           changed.groups[match.changed].durations, confidence);
  });
}

// The full unsigned distance, used for ordering instead of the signed change, which clamps and
// would make very large changes look equal.
std::uint64_t change_size(const GroupChange& change) noexcept {
  return change.base_figure > change.changed_figure ? change.base_figure - change.changed_figure
                                                    : change.changed_figure - change.base_figure;
}

// Largest change first, whichever direction it went. Ties fall to the status's enumerator order
// and then to the name, which is distinct within a diff, so the result does not depend on the sort
// being stable.
void order_changes(std::vector<GroupChange>& changes) {
  std::ranges::sort(changes, [](const GroupChange& left, const GroupChange& right) {
    const std::uint64_t left_size = change_size(left);
    const std::uint64_t right_size = change_size(right);
    if (left_size != right_size) {
      return left_size > right_size;
    }
    if (left.status != right.status) {
      return left.status < right.status;
    }
    return left.name < right.name;
  });
}

// Tiles form a half-open range, so a whole capture of 8 tiles runs from 0 to 8; a partial of 0 to
// 4 is refused, because its figures would be set against those of a full run.
std::optional<std::string> unfit_partial(const QueryPartial& partial, std::string_view side) {
  if (partial.first_tile != 0 || partial.end_tile != partial.capture_tiles) {
    return "the " + std::string(side) + " partial covers tiles " +
           std::to_string(partial.first_tile) + " to " + std::to_string(partial.end_tile) +
           " of its capture's " + std::to_string(partial.capture_tiles) + ", not all of them";
  }
  return std::nullopt;
}

// The query both sides are scanned under: every group, no listing.
Query comparing_query(Query query) {
  query.limit.reset();
  query.sample_limit = 0;
  return query;
}

template <typename Capture>
DiffReport diff_of_captures(const Capture& base, const Capture& changed, const Query& query,
                            const DiffOptions& options) {
  const Query scanned = comparing_query(query);
  const unsigned threads = internal::thread_count(options.threads);
  // Both sides at once, each on half the threads: one scan keeps two cores
  // less busy than two scans side by side do. On one thread, one after the
  // other.
  const unsigned per_side = (threads + 1) / 2;
  QueryPartial base_partial;
  QueryPartial changed_partial;
  // Each index assigns a different partial, so the two scans share no output.
  internal::for_each_index(2, threads, [&](std::size_t side) {
    (side == 0 ? base_partial : changed_partial) =
        whole_query_partial(side == 0 ? base : changed, scanned, per_side);
  });
  // The scans ran without limits; putting the caller's query back lets diff_partials apply its
  // limit to the finished diff and report the query as asked.
  base_partial.query = query;
  changed_partial.query = query;
  return diff_partials(std::move(base_partial), std::move(changed_partial), options).value();
}

}  // namespace

// Takes both partials by value because their groups are read up to the rank tests. A partial that
// does not cover its whole capture, or two differing queries, yields an error message instead of a
// report.
std::expected<DiffReport, std::string> diff_partials(QueryPartial base, QueryPartial changed,
                                                     const DiffOptions& options) {
  for (const auto& [partial, side] : {std::pair{&base, "base"}, std::pair{&changed, "new"}}) {
    if (auto unfit = unfit_partial(*partial, side)) {
      return std::unexpected(*unfit);
    }
  }
  // Limits are stripped from both queries first, so partials that differ only in how much they
  // list can still be compared. The base's query then supplies the order and the limit.
  if (comparing_query(base.query) != comparing_query(changed.query)) {
    return std::unexpected(std::string("the two partials answer different queries"));
  }
  const unsigned threads = internal::thread_count(options.threads);
  const SortBy sort_by = base.query.sort_by;
  std::vector<GroupSummary> base_summaries = side_summaries(base, threads);
  std::vector<GroupSummary> changed_summaries = side_summaries(changed, threads);
  DiffReport report;
  report.query = base.query;
  report.options = options;
  report.base = side_facts(base, base_summaries, sort_by);
  report.changed = side_facts(changed, changed_summaries, sort_by);
  std::vector<Match> matches;
  report.groups = matched_groups(base, changed, std::move(base_summaries),
                                 std::move(changed_summaries), sort_by, matches);
  test_matches(report.groups, matches, base, changed, options.confidence, threads);
  // Must see all groups: the Holm adjustment scales with the number of tests, so cutting the list
  // first would make the remaining p-values look stronger than they are.
  report.tested_groups = internal::settle_statuses(report.groups, options.alpha);
  order_changes(report.groups);
  // Cuts only after sorting, so the largest changes remain; the side totals and tested_groups
  // still cover every group.
  if (base.query.limit && *base.query.limit < report.groups.size()) {
    report.groups.resize(static_cast<std::size_t>(*base.query.limit));
  }
  return report;
}

DiffReport diff_captures(const ColumnarProfile& base, const ColumnarProfile& changed,
                         const Query& query, const DiffOptions& options) {
  return diff_of_captures(base, changed, query, options);
}

DiffReport diff_captures(const ProfileReport& base, const ProfileReport& changed,
                         const Query& query, const DiffOptions& options) {
  return diff_of_captures(base, changed, query, options);
}

}  // namespace kadu_profile
