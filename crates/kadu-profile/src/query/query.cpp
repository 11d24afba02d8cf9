#include "kadu_profile/query.hpp"

#include "kadu_profile/partial.hpp"
#include "query/engine/capture_scanner.hpp"
#include "query/engine/parallel.hpp"
#include "query/engine/partial_contents.hpp"
#include "query/engine/scan_totals.hpp"
#include "query/engine/time_slices.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

// Slices of time per thread: enough that a thread slowed by other work on its
// core leaves most of the time to the others, few enough that each tile is
// cut few times.
constexpr std::size_t k_slices_per_thread = 2;
// A thread of its own for no fewer samples than this: below it, each slice
// visiting every tile costs more than a share of the unions saves (1 M
// samples of the random workload model ran slower on two threads by slices
// than on one, and 1.3 times faster by runs of tiles).
constexpr std::uint64_t k_least_samples_per_thread = 1 << 20;
// Cuts of tiles into slices a sample may pay for.
constexpr std::uint64_t k_cuts_per_sample = 4;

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

// The whole partial of the columns `scanner` reads, on `threads` threads
// (at least 2) that share the capture by slices of time: each slice covers
// every tile, each thread scans the slices it takes into one set of totals,
// and the threads' partials merge at the end.
QueryPartial sliced_partial(const internal::ColumnarScanner& scanner, const Query& query,
                            unsigned threads) {
  const internal::TimeSlicing slicing(scanner.profile(), scanner.frame(),
                                      std::size_t{threads} * k_slices_per_thread, threads);
  const std::size_t tiles = scanner.profile().tile_count();
  std::vector<std::optional<QueryPartial>> by_thread(threads);
  std::atomic<std::size_t> next_slice{0};
  std::atomic<unsigned> next_thread{0};
  internal::on_threads(threads, [&] {
    std::optional<QueryPartial>& partial = by_thread[next_thread++];
    internal::ScanTotals found(query.sample_limit);
    bool scanned = false;
    for (std::size_t slice = next_slice++; slice < slicing.size(); slice = next_slice++) {
      scanner.scan_slice(found, slicing, slicing.slice(slice));
      scanned = true;
    }
    if (scanned) {
      partial = scanner.seal(found, 0, tiles);
    }
  });
  std::optional<QueryPartial> whole;
  for (std::optional<QueryPartial>& partial : by_thread) {
    if (partial && whole) {
      // Partials of the same tiles, of samples apart: their contents add up.
      internal::merge_partial_contents(*whole, std::move(*partial));
    } else if (partial) {
      whole = std::move(*partial);
    }
  }
  return std::move(*whole);
}

// The whole partial of a capture in columns on up to `threads` threads: by
// slices of time, unless each group lies in one tile (grouping by tile) or
// one thread does it all.
QueryPartial columnar_partial(const internal::ColumnarScanner& scanner, const Query& query,
                              unsigned threads) {
  threads = internal::thread_count(threads);
  const ColumnarProfile& profile = scanner.profile();
  // Each slice visits every tile and keeps a cut for each: threads enough to
  // share the samples, and slices only while their cuts stay within a few
  // words a sample, so that neither time nor memory outgrows the work.
  const auto slicing_threads = static_cast<unsigned>(std::min<std::uint64_t>(
      threads, std::max<std::uint64_t>(1, profile.sample_count() / k_least_samples_per_thread)));
  const std::uint64_t cuts = std::uint64_t{profile.tile_count()} *
                             (std::uint64_t{slicing_threads} * k_slices_per_thread + 1);
  if (slicing_threads > 1 && query.group_by != GroupBy::Tile &&
      cuts <= k_cuts_per_sample * profile.sample_count()) {
    return sliced_partial(scanner, query, slicing_threads);
  }
  return threaded_partial(scanner, profile.tiles.offsets, query, threads);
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
  return finish_query(columnar_partial(scanner, query, threads), internal::thread_count(threads))
      .value();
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
  return columnar_partial(scanner, query, threads);
}

}  // namespace kadu_profile
