#include "kadu_profile/query.hpp"

#include "kadu_profile/partial.hpp"
#include "query/engine/capture_scanner.hpp"
#include "query/engine/parallel.hpp"

#include <span>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

// The whole partial of the capture `scanner` reads on up to `threads`
// threads: partials of runs of tiles with about equal sample counts, merged
// in pairs.
template <typename Scanner>
QueryPartial threaded_partial(const Scanner& scanner, std::span<const std::uint64_t> tile_offsets,
                              const Query& query, unsigned threads) {
  threads = internal::thread_count(threads);
  const std::vector<std::size_t> bounds =
      internal::split_tiles(tile_offsets, threads * internal::k_runs_per_thread);
  std::vector<QueryPartial> partials =
      internal::partials_of_runs(bounds, threads, query.sample_limit, scanner);
  return internal::merged_in_pairs(std::move(partials), threads);
}

// The report of that partial, finished as partials from anywhere are.
template <typename Scanner>
QueryReport threaded_query(const Scanner& scanner, std::span<const std::uint64_t> tile_offsets,
                           const Query& query, unsigned threads) {
  return finish_query(threaded_partial(scanner, tile_offsets, query, threads),
                      internal::thread_count(threads))
      .value();
}

template <typename Capture>
QueryReport whole_query(const Capture& capture, std::size_t tiles, const Query& query) {
  return finish_query(query_partial(capture, query, query_time_frame(capture, query), 0, tiles))
      .value();
}

}  // namespace

QueryReport query(const ProfileReport& report, const Query& query) {
  return whole_query(report, report.tiles.size(), query);
}

QueryReport query(const ProfileReport& report, const Query& query, unsigned threads) {
  const internal::ReportScanner scanner(report, query, query_time_frame(report, query));
  return threaded_query(scanner, scanner.tile_offsets(), query, threads);
}

QueryReport query(const ColumnarProfile& profile, const Query& query) {
  return whole_query(profile, profile.tile_count(), query);
}

QueryReport query(const ColumnarProfile& profile, const Query& query, unsigned threads) {
  const internal::ColumnarScanner scanner(profile, query, query_time_frame(profile, query),
                                          {profile.tile_count(), 0, 0, {}});
  return threaded_query(scanner, profile.tiles.offsets, query, threads);
}

QueryPartial whole_query_partial(const ProfileReport& report, const Query& query,
                                 unsigned threads) {
  const internal::ReportScanner scanner(report, query, query_time_frame(report, query));
  return threaded_partial(scanner, scanner.tile_offsets(), query, threads);
}

QueryPartial whole_query_partial(const ColumnarProfile& profile, const Query& query,
                                 unsigned threads) {
  const internal::ColumnarScanner scanner(profile, query, query_time_frame(profile, query),
                                          {profile.tile_count(), 0, 0, {}});
  return threaded_partial(scanner, profile.tiles.offsets, query, threads);
}

}  // namespace kadu_profile
