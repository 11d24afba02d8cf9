#pragma once

#include "cell.hpp"
#include "table.hpp"

#include <kadu_profile/kadu_profile.hpp>

#include <cstdint>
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
  Cell (*cell)(const Record& record, std::uint64_t clock_hz);
  Shown shown = Shown::Everywhere;
};

using GroupColumn = RecordColumn<kadu_profile::GroupSummary>;
using SampleColumn = RecordColumn<kadu_profile::SampleRecord>;

// The columns of a group, in the order of the aligned table, the CSV and the
// JSON. The first is the group's name: the JSON puts the group's dimensions
// right after it, the CSV adds one column per dimension name at the end, and
// the aligned table leaves them out.
[[nodiscard]] const std::vector<GroupColumn>& group_columns();

// The columns of a listed sample, in the order of the record's fields, which
// the JSON keeps; the aligned table shows them in sample_table_order().
[[nodiscard]] const std::vector<SampleColumn>& sample_columns();

// The field names of sample_columns() in the aligned table's order: people
// read the kernel before the operation it belongs to.
[[nodiscard]] const std::vector<std::string_view>& sample_table_order();

}  // namespace kadu_tool
