#include "query_columns.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <span>
#include <string>
#include <type_traits>

namespace kadu_tool {

using kadu_profile::GroupSummary;
using kadu_profile::SampleRecord;

Cell milliseconds(double ms, std::uint64_t clock_hz) {
  if (clock_hz == 0) {
    return Unknown{};
  }
  return Real{ms, 6};
}

namespace {

// How the tool shows one field: its table heading, which names its unit,
// its alignment, for a real number its places in the table, and its
// fit_rank (see RecordColumn).
struct Presentation {
  std::string_view field;
  std::string_view heading;
  Align align = Align::Right;
  int decimals = 0;
  int fit_rank = 0;
};

// On a narrow terminal the offsets go first, then the figures the others
// imply, keeping the name, counts, the two cycle figures and the tail.
constexpr Presentation k_group_presentation[] = {
    {"name", "group", Align::Left},
    {"sample_count", "samples"},
    {"tile_count", "tiles", Align::Right, 0, 5},
    {"phase_count", "phases", Align::Right, 0, 6},
    {"phase_cycles", "phase cycles"},
    {"phase_ms", "phase ms", Align::Right, 0, 4},
    {"work_cycles", "work cycles"},
    {"average_active_tiles", "avg tiles", Align::Right, 2, 3},
    {"mean_cycles", "mean cycles", Align::Right, 1},
    {"p50_cycles", "p50 cycles", Align::Right, 0, 7},
    {"p95_cycles", "p95 cycles"},
    {"maximum_cycles", "max cycles"},
    {"first_offset", "first cycle", Align::Right, 0, 9},
    {"last_offset", "last cycle", Align::Right, 0, 8},
};

// On a narrow terminal a listed sample's metadata goes first, then its
// length in ms (sample_columns()), then its epoch.
constexpr Presentation k_sample_presentation[] = {
    {"physical_tile", "tile"},
    {"offset", "offset"},
    {"duration", "cycles"},
    {"phase", "phase"},
    {"epoch", "epoch", Align::Right, 0, 1},
    {"kind", "kind", Align::Left},
    {"operation", "operation", Align::Left},
    {"kernel", "kernel", Align::Left},
    {"metadata", "metadata", Align::Left, 0, 3},
    {"sample", "sample"},
    {"local_index", "local", Align::Right, 0, 2},
};

// The cell of `field` of a record, shown as `shown` says.
template <class Record, class Value>
std::function<Cell(const Record&, std::uint64_t)> cell_of(
    const kadu_package::Field<Record, Value>& field, const Presentation& shown) {
  const auto member = field.member;
  if constexpr (std::is_same_v<Value, double>) {
    if (kadu_profile::is_milliseconds_field(field.name)) {
      return [member](const Record& record, std::uint64_t clock_hz) -> Cell {
        return milliseconds(record.*member, clock_hz);
      };
    }
    return [member, decimals = shown.decimals](const Record& record, std::uint64_t) -> Cell {
      return Real{record.*member, decimals};
    };
  } else if constexpr (std::is_integral_v<Value>) {
    return [member](const Record& record, std::uint64_t) -> Cell {
      return std::uint64_t{record.*member};
    };
  } else {
    return [member](const Record& record, std::uint64_t) -> Cell { return record.*member; };
  }
}

// A column for each field of `Record` that `shown` presents, in the field
// list's order. The dimensions have no cell: each form places them itself.
template <class Record>
std::vector<RecordColumn<Record>> columns_of(std::span<const Presentation> shown) {
  std::vector<RecordColumn<Record>> columns;
  kadu_package::for_each_field<Record>([&](const auto& field) {
    using Value = typename std::decay_t<decltype(field)>::value_type;
    if constexpr (!std::is_same_v<Value, kadu_profile::Dimensions>) {
      const auto found = std::ranges::find(shown, field.name, &Presentation::field);
      assert(found != shown.end());  // every field is shown
      if (found != shown.end()) {
        columns.push_back({{std::string(found->heading), std::string(field.name), found->align},
                           cell_of(field, *found),
                           Shown::Everywhere,
                           found->fit_rank});
      }
    }
  });
  return columns;
}

}  // namespace

const std::vector<GroupColumn>& group_columns() {
  static const std::vector<GroupColumn> columns = columns_of<GroupSummary>(k_group_presentation);
  return columns;
}

const std::vector<SampleColumn>& sample_columns() {
  static const std::vector<SampleColumn> columns = [] {
    std::vector<SampleColumn> listed = columns_of<SampleRecord>(k_sample_presentation);
    const auto duration = std::ranges::find(
        listed, "duration", [](const SampleColumn& c) { return std::string_view(c.column.field); });
    // The duration once more, for people; programs convert with clock_hz.
    listed.insert(std::next(duration), {{"ms", "duration_ms"},
                                        [](const SampleRecord& s, std::uint64_t clock_hz) -> Cell {
                                          return milliseconds(
                                              kadu_profile::cycles_to_ms(s.duration, clock_hz),
                                              clock_hz);
                                        },
                                        Shown::TableOnly,
                                        2});
    return listed;
  }();
  return columns;
}

const std::vector<std::string_view>& sample_table_order() {
  static const std::vector<std::string_view> order = {
      "sample", "physical_tile", "local_index", "offset", "duration",  "duration_ms",
      "phase",  "epoch",         "kind",        "kernel", "operation", "metadata"};
  return order;
}

}  // namespace kadu_tool
