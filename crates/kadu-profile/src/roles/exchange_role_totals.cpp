#include "kadu_profile/exchange_role_totals.hpp"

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

}  // namespace

ExchangeRoleTotals exchange_role_totals(const ProfileReport& report) {
  std::map<std::uint32_t, ExchangeRoleSum> tiles;
  ExchangeRoleTotals totals;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      if (step.exchange_activities.empty()) {
        continue;
      }
      const ExchangeRoleCycles cycles =
          exchange_role_cycles(step.exchange_activities, step.exchange_event_cycles);
      add(tiles[tile.physical_tile], step.exchange_event_cycles, cycles);
      add(totals.total, step.exchange_event_cycles, cycles);
    }
  }
  totals.tiles.reserve(tiles.size());
  for (const auto& [physical_tile, sum] : tiles) {
    totals.tiles.push_back({physical_tile, sum});
  }
  return totals;
}

}  // namespace kadu_profile
