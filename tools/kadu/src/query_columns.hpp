#pragma once

#include "cell.hpp"
#include "table.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kadu_tool {

// `ms`, a time the library converted at `clock_hz`, shown to six places; an
// Unknown when `clock_hz` is 0, as the library's 0.0 would read as no time.
[[nodiscard]] Cell milliseconds(double ms, std::uint64_t clock_hz);

// Where a column of a query report appears.
enum class Shown { Everywhere, TableOnly };

// One field of a rendered `Record`: its table heading, its field name (the
// CSV heading and the JSON key), its alignment, and its cell. `clock_hz` is
// the report's, for cells in milliseconds, which are Unknown when it is 0.
template <class Record>
struct RecordColumn {
  Column column;
  std::function<Cell(const Record& record, std::uint64_t clock_hz)> cell;
  Shown shown = Shown::Everywhere;
  // How soon an aligned table that must fit a terminal leaves the column
  // out: 0 never, otherwise the highest first (--wide shows every column).
  int fit_rank = 0;
};

using GroupColumn = RecordColumn<kadu_profile::GroupSummary>;
using SampleColumn = RecordColumn<kadu_profile::SampleRecord>;

// The columns of a group, one per field of its field list
// (kadu_profile/report_fields.hpp) but the dimensions, in the order of the
// aligned table, the CSV and the JSON. The first is the group's name: the JSON puts the group's
// dimensions right after it, the CSV adds one column per dimension name at the end, and the aligned
// table leaves them out.
[[nodiscard]] const std::vector<GroupColumn>& group_columns();

// The columns of a listed sample, one per field of its field list in that
// order, which the JSON keeps, and its duration in milliseconds for the
// table after the duration; the aligned table shows them in sample_table_order().
[[nodiscard]] const std::vector<SampleColumn>& sample_columns();

// The field names of sample_columns() in the aligned table's order: people
// read the kernel before the operation it belongs to.
[[nodiscard]] const std::vector<std::string_view>& sample_table_order();

}  // namespace kadu_tool
