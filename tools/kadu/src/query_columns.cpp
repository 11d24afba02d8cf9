#include "query_columns.hpp"

namespace kadu_tool {

using kadu_profile::GroupSummary;
using kadu_profile::SampleRecord;

Cell milliseconds(double ms, std::uint64_t clock_hz) {
  if (clock_hz == 0) {
    return Unknown{};
  }
  return Real{ms, 6};
}

const std::vector<GroupColumn>& group_columns() {
  using G = GroupSummary;
  static const std::vector<GroupColumn> columns = {
      {{"group", "name", Align::Left}, [](const G& g, std::uint64_t) -> Cell { return g.name; }},
      {{"samples", "sample_count"},
       [](const G& g, std::uint64_t) -> Cell { return g.sample_count; }},
      {{"tiles", "tile_count"}, [](const G& g, std::uint64_t) -> Cell { return g.tile_count; }},
      {{"phases", "phase_count"}, [](const G& g, std::uint64_t) -> Cell { return g.phase_count; }},
      {{"phase cycles", "phase_cycles"},
       [](const G& g, std::uint64_t) -> Cell { return g.phase_cycles; }},
      {{"phase ms", "phase_ms"},
       [](const G& g, std::uint64_t clock_hz) -> Cell {
         return milliseconds(g.phase_ms, clock_hz);
       }},
      {{"work cycles", "work_cycles"},
       [](const G& g, std::uint64_t) -> Cell { return g.work_cycles; }},
      {{"avg tiles", "average_active_tiles"},
       [](const G& g, std::uint64_t) -> Cell {
         return Real{g.average_active_tiles, 2};
       }},
      {{"mean", "mean_cycles"},
       [](const G& g, std::uint64_t) -> Cell {
         return Real{g.mean_cycles, 1};
       }},
      {{"p50", "p50_cycles"},
       [](const G& g, std::uint64_t) -> Cell { return std::uint64_t{g.p50_cycles}; }},
      {{"p95", "p95_cycles"},
       [](const G& g, std::uint64_t) -> Cell { return std::uint64_t{g.p95_cycles}; }},
      {{"max", "maximum_cycles"},
       [](const G& g, std::uint64_t) -> Cell { return std::uint64_t{g.maximum_cycles}; }},
      {{"first", "first_offset"}, [](const G& g, std::uint64_t) -> Cell { return g.first_offset; }},
      {{"last", "last_offset"}, [](const G& g, std::uint64_t) -> Cell { return g.last_offset; }},
  };
  return columns;
}

const std::vector<SampleColumn>& sample_columns() {
  using S = SampleRecord;
  static const std::vector<SampleColumn> columns = {
      {{"tile", "physical_tile"},
       [](const S& s, std::uint64_t) -> Cell { return std::uint64_t{s.physical_tile}; }},
      {{"offset", "offset"}, [](const S& s, std::uint64_t) -> Cell { return s.offset; }},
      {{"cycles", "duration"},
       [](const S& s, std::uint64_t) -> Cell { return std::uint64_t{s.duration}; }},
      // The duration once more, for people; programs convert with clock_hz.
      {{"ms", "duration_ms"},
       [](const S& s, std::uint64_t clock_hz) -> Cell {
         return milliseconds(kadu_profile::cycles_to_ms(s.duration, clock_hz), clock_hz);
       },
       Shown::TableOnly},
      {{"phase", "phase"},
       [](const S& s, std::uint64_t) -> Cell { return std::uint64_t{s.phase}; }},
      {{"epoch", "epoch"},
       [](const S& s, std::uint64_t) -> Cell { return std::uint64_t{s.epoch}; }},
      {{"kind", "kind", Align::Left}, [](const S& s, std::uint64_t) -> Cell { return s.kind; }},
      {{"operation", "operation", Align::Left},
       [](const S& s, std::uint64_t) -> Cell { return s.operation; }},
      {{"kernel", "kernel", Align::Left},
       [](const S& s, std::uint64_t) -> Cell { return s.kernel; }},
      {{"metadata", "metadata", Align::Left},
       [](const S& s, std::uint64_t) -> Cell { return s.metadata; }},
  };
  return columns;
}

const std::vector<std::string_view>& sample_table_order() {
  static const std::vector<std::string_view> order = {
      "physical_tile", "offset", "duration", "duration_ms", "phase",
      "epoch",         "kind",   "kernel",   "operation",   "metadata"};
  return order;
}

}  // namespace kadu_tool
