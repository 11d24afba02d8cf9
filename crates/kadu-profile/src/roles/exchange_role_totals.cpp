#include "kadu_profile/exchange_role_totals.hpp"

#include "kadu_profile/partial.hpp"
#include "query/engine/columnar_plan.hpp"
#include "roles/internal/exchange_role_sweep.hpp"
#include "timebase/internal/counter_arithmetic.hpp"

#include <functional>
#include <map>

namespace kadu_profile {
namespace {

void add(ExchangeRoleSum& sum, std::uint64_t window_cycles, const ExchangeRoleCycles& cycles) {
  sum.steps += 1;
  sum.window_cycles += window_cycles;
  sum.cycles.send += cycles.send;
  sum.cycles.receive += cycles.receive;
  sum.cycles.simultaneous += cycles.simultaneous;
  sum.cycles.partner_busy += cycles.partner_busy;
  sum.cycles.idle += cycles.idle;
}

// The sums of the steps added so far, per physical tile and over all. A tile
// is listed from its first step on, so tiles without a step stay unlisted.
class RoleTotals {
 public:
  // The steps added after belong to `physical_tile`.
  void begin_tile(std::uint32_t physical_tile) {
    physical_tile_ = physical_tile;
    tile_ = nullptr;
  }

  void add_step(std::uint64_t window_cycles, const ExchangeRoleCycles& cycles) {
    if (tile_ == nullptr) {
      tile_ = &tiles_[physical_tile_];  // std::map keeps its entries in place
    }
    add(*tile_, window_cycles, cycles);
    add(total_, window_cycles, cycles);
  }

  [[nodiscard]] ExchangeRoleTotals finish() && {
    ExchangeRoleTotals totals{.tiles = {}, .total = total_};
    totals.tiles.reserve(tiles_.size());
    for (const auto& [physical_tile, sum] : tiles_) {
      totals.tiles.push_back({physical_tile, sum});
    }
    return totals;
  }

 private:
  std::map<std::uint32_t, ExchangeRoleSum> tiles_;
  ExchangeRoleSum total_;
  std::uint32_t physical_tile_ = 0;
  ExchangeRoleSum* tile_ = nullptr;
};

}  // namespace

ExchangeRoleTotals exchange_role_totals(const ProfileReport& report) {
  internal::ExchangeRoleSweep sweep;
  RoleTotals totals;
  for (const TileProfile& tile : report.tiles) {
    totals.begin_tile(tile.physical_tile);
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      if (!step.exchange_activities.empty()) {
        totals.add_step(step.exchange_event_cycles,
                        sweep(step.exchange_activities, step.exchange_event_cycles));
      }
    }
  }
  return std::move(totals).finish();
}

namespace {

// Calls `visit(step, position of its sample)` for every step of `profile`
// with exchange activities that `keep(segment, position)` keeps, sweeping
// only the kept ones.
template <typename Keep, typename Visit>
void walk_role_steps(const ColumnarProfile& profile, Keep&& keep, Visit&& visit) {
  internal::ExchangeRoleSweep sweep;
  kadu_package::for_each_tile_segment(
      profile, 0, profile.tile_count(), [&](const kadu_package::TileSegment& segment) {
        if (segment.chunk == nullptr) {
          return;  // a tile without samples
        }
        const SampleChunk& chunk = *segment.chunk;
        for (std::size_t position = segment.begin; position < segment.end; ++position) {
          if (chunk.activity_count(position) != 0 && keep(segment, position)) {
            visit(ExchangeRoleStep{.sample = chunk.first_sample + position,
                                   .tile = segment.tile,
                                   .chunk = &chunk,
                                   .position = position,
                                   .cycles = sweep(chunk, position)});
          }
        }
      });
}

}  // namespace

void for_each_exchange_role_step(const ColumnarProfile& profile,
                                 const std::function<void(const ExchangeRoleStep&)>& visit) {
  walk_role_steps(
      profile, [](const kadu_package::TileSegment&, std::size_t) { return true; }, visit);
}

void for_each_exchange_role_step(
    const ColumnarProfile& profile, const Query& query,
    const std::function<void(const ExchangeRoleStep&, const SamplePlacement&)>& visit) {
  // The query engine's own plan, so that a step is chosen by the very rules
  // that choose a sample for a query.
  const internal::ColumnarPlan plan(profile, query, query_time_frame(profile, query));
  const TimeFrame frame = plan.frame();
  SamplePlacement placement;
  walk_role_steps(
      profile,
      [&](const kadu_package::TileSegment& segment, std::size_t position) {
        const SampleChunk& chunk = *segment.chunk;
        placement = internal::place_sample(chunk.start_cycle[position], chunk.end_cycle[position],
                                           frame.shared_base, frame.crop);
        return plan.may_match_tile(profile.tiles.physical_tile[segment.tile]) &&
               (!plan.filters_samples() || plan.matches(chunk, position, placement));
      },
      [&](const ExchangeRoleStep& step) { visit(step, placement); });
}

ExchangeRoleTotals exchange_role_totals(const ColumnarProfile& profile, const Query& query) {
  RoleTotals totals;
  std::size_t tile = profile.tile_count();  // none yet
  for_each_exchange_role_step(
      profile, query, [&](const ExchangeRoleStep& step, const SamplePlacement&) {
        if (step.tile != tile) {
          tile = step.tile;
          totals.begin_tile(profile.tiles.physical_tile[tile]);
        }
        totals.add_step(step.chunk->exchange_event_cycles[step.position], step.cycles);
      });
  return std::move(totals).finish();
}

ExchangeRoleTotals exchange_role_totals(const ColumnarProfile& profile) {
  return exchange_role_totals(profile, Query{});
}

}  // namespace kadu_profile
