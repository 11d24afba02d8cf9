#pragma once

#include <kadu_json/json_writer.hpp>
#include <kadu_package/columnar_profile.hpp>
#include <kadu_profile/partial.hpp>

#include <string>

namespace kadu_tool {

// The time base a command's offsets count on: cycles from the common
// origin, with the initial entry span cropped unless the shared clock was
// asked for (--shared-clock). query, --at, --window, listed samples and
// trace events all use it, so an offset taken from one output means the same
// cycle in another.
struct TimeBase {
  kadu_profile::TimeFrame frame;
  bool shared_clock = false;
};

// The time base of `profile` that a query with `shared_clock` uses: the
// library's own time frame. Reads only each tile's first sample.
[[nodiscard]] TimeBase time_base_of(const kadu_package::ColumnarProfile& profile,
                                    bool shared_clock);

// One short phrase naming `base`, for a table's heading line: "offsets from
// the common origin, entry span of 8985 cycles cropped", or "... on the
// shared clock, no crop".
[[nodiscard]] std::string time_base_phrase(const TimeBase& base);

// Writes the key "time_base" and an object naming `base`: its phrase,
// whether the shared clock is kept and the cycles cropped.
void write_time_base(kadu_json::JsonWriter& json, const TimeBase& base);

}  // namespace kadu_tool
