#pragma once

#include "kadu_profile/exchange_roles.hpp"
#include "kadu_profile/placement.hpp"
#include "kadu_profile/query_definition.hpp"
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

// The same walk over the steps whose samples pass the filters of `query` as
// query() matches them (kinds, kernels, operation, tiles, phases, metadata,
// at_offset, window), with each sample's `placement` on the query's time
// base. A step's roles stay those of its whole exchange window: the cycle
// window chooses steps, it does not cut their roles. Samples of no length
// are kept, as the unfiltered walk keeps them, unless at_offset or the
// window rules them out. Grouping, order and limits of `query` are not read;
// the default query visits every step for_each_exchange_role_step visits.
void for_each_exchange_role_step(
    const ColumnarProfile& profile, const Query& query,
    const std::function<void(const ExchangeRoleStep&, const SamplePlacement&)>& visit);

// exchange_role_totals of the steps that walk visits.
[[nodiscard]] ExchangeRoleTotals exchange_role_totals(const ColumnarProfile& profile,
                                                      const Query& query);

}  // namespace kadu_profile
