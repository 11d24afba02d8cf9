/*
 * Works out the time base that offsets count on and names it, as a phrase for people and as a JSON
 * object that holds the same phrase.
 */
#include "time_base.hpp"

#include <fmt/format.h>

namespace kadu_tool {

TimeBase time_base_of(const kadu_package::ColumnarProfile& profile, bool shared_clock) {
  kadu_profile::Query query;
  query.shared_clock = shared_clock;
  // The flag is kept beside the frame so that the phrase can tell a shared clock from a crop of 0
  // cycles.
  return {kadu_profile::query_time_frame(profile, query), shared_clock};
}

std::string time_base_phrase(const TimeBase& base) {
  if (base.shared_clock) {
    return "offsets from the common origin on the shared clock, no crop";
  }
  return fmt::format("offsets from the common origin, entry span of {} {} cropped", base.frame.crop,
                     base.frame.crop == 1 ? "cycle" : "cycles");
}

void write_time_base(kadu_json::JsonWriter& json, const TimeBase& base) {
  json.key("time_base").begin_object();
  json.key("description").string(time_base_phrase(base));
  json.key("shared_clock").boolean(base.shared_clock);
  json.key("cropped_cycles").integer(base.frame.crop);
  json.end_object();
}

}  // namespace kadu_tool
