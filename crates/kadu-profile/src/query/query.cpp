#include "kadu_profile/query.hpp"

#include "query/engine/assembly.hpp"
#include "query/engine/columnar_plan.hpp"
#include "query/engine/columnar_scan.hpp"
#include "query/engine/parallel.hpp"
#include "query/engine/partial.hpp"
#include "query/engine/report_scan.hpp"
#include "query/engine/time_frame.hpp"

#include <span>
#include <vector>

namespace kadu_profile {
namespace {

using internal::Candidate;
using internal::CaptureTotals;
using internal::ColumnarPlan;
using internal::Partial;
using internal::TimeFrame;

// Tile `t` of `report` holds samples [offsets[t], offsets[t + 1]) in visiting order.
std::vector<std::uint64_t> tile_offsets(std::span<const TileProfile> tiles) {
  std::vector<std::uint64_t> offsets{0};
  offsets.reserve(tiles.size() + 1);
  for (const TileProfile& tile : tiles) {
    offsets.push_back(offsets.back() + tile.samples.size());
  }
  return offsets;
}

QueryReport assemble(const ProfileReport& report, const Query& query, Partial& found,
                     unsigned threads) {
  return internal::assemble(
      query, {report.clock_hz, report.tiles.size()}, found, threads,
      [](const Candidate& candidate) -> const CycleSample& { return *candidate.sample; });
}

QueryReport assemble(const ColumnarProfile& profile, const Query& query, Partial& found,
                     unsigned threads) {
  return internal::assemble(query, {profile.clock_hz, profile.tile_count()}, found, threads,
                            [&profile](const Candidate& candidate) {
                              return kadu_package::sample_record(profile, candidate.visit);
                            });
}

}  // namespace

QueryReport query(const ProfileReport& report, const Query& query) {
  const TimeFrame frame = internal::time_frame(report, query);
  Partial found(query.sample_limit);
  internal::scan(report.tiles, 0, query, frame, found);
  return assemble(report, query, found, 1);
}

QueryReport query(const ProfileReport& report, const Query& query, unsigned threads) {
  const std::span<const TileProfile> tiles = report.tiles;
  const std::vector<std::uint64_t> offsets = tile_offsets(tiles);
  threads = internal::thread_count(threads);
  const std::vector<std::size_t> bounds =
      internal::split_tiles(offsets, threads * internal::k_runs_per_thread);
  const TimeFrame frame = internal::time_frame(report, query);
  Partial found = internal::scan_runs(bounds, threads, query.sample_limit,
                                      [&](std::size_t first, std::size_t end, Partial& partial) {
                                        internal::scan(tiles.subspan(first, end - first),
                                                       offsets[first], query, frame, partial);
                                      });
  return assemble(report, query, found, threads);
}

QueryReport query(const ColumnarProfile& profile, const Query& query) {
  const ColumnarPlan plan(profile, query);
  Partial found(query.sample_limit);
  internal::scan_columns(plan, 0, profile.tile_count(), found);
  return assemble(profile, query, found, 1);
}

QueryReport query(const ColumnarProfile& profile, const Query& query, unsigned threads) {
  threads = internal::thread_count(threads);
  const std::vector<std::size_t> bounds =
      internal::split_tiles(profile.tiles.offsets, threads * internal::k_runs_per_thread);
  const ColumnarPlan plan(profile, query);
  Partial found =
      internal::scan_runs(bounds, threads, query.sample_limit,
                          [&plan](std::size_t first, std::size_t end, Partial& partial) {
                            internal::scan_columns(plan, first, end, partial);
                          });
  return assemble(profile, query, found, threads);
}

}  // namespace kadu_profile
