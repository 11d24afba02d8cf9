#pragma once

#include "kadu_profile/exchange_roles.hpp"
#include "kadu_profile/records.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kadu_profile {

// Exchange role cycles added up over several exchange windows.
struct ExchangeRoleSum {
  std::uint64_t steps = 0;          // windows added
  std::uint64_t window_cycles = 0;  // their lengths added
  ExchangeRoleCycles cycles;        // each field added
  bool operator==(const ExchangeRoleSum&) const = default;
};

struct TileExchangeRoles {
  std::uint32_t physical_tile = 0;
  ExchangeRoleSum sum;
  bool operator==(const TileExchangeRoles&) const = default;
};

struct ExchangeRoleTotals {
  std::vector<TileExchangeRoles> tiles;  // ascending physical tile, one entry per number
  ExchangeRoleSum total;                 // over every tile
  bool operator==(const ExchangeRoleTotals&) const = default;
};

// exchange_role_cycles of every step of `report` that carries exchange
// activities, over its own window of exchange_event_cycles, summed per
// physical tile (tile profiles that share a number are summed together) and
// over the report. Tiles without such a step are not listed; a report without
// any gives no tiles and a zero total.
[[nodiscard]] ExchangeRoleTotals exchange_role_totals(const ProfileReport& report);

// The same totals from the column form of a capture, reading its activity
// columns in place and reusing one event buffer from step to step.
[[nodiscard]] ExchangeRoleTotals exchange_role_totals(const ColumnarProfile& profile);

// One step of a capture that carries exchange activities, with its roles
// over its own window of exchange_event_cycles.
struct ExchangeRoleStep {
  std::uint64_t sample = 0;            // its number in capture order
  std::size_t tile = 0;                // index in profile.tiles
  const SampleChunk* chunk = nullptr;  // the chunk that holds it ...
  std::size_t position = 0;            // ... at this position
  ExchangeRoleCycles cycles;
};

// Calls `visit(step)` for every step of `profile` that carries exchange
// activities, in capture order: the steps exchange_role_totals adds up. One
// event buffer serves every step.
void for_each_exchange_role_step(const ColumnarProfile& profile,
                                 const std::function<void(const ExchangeRoleStep&)>& visit);

}  // namespace kadu_profile
