/*
 * Writes plain integer fields in a fixed order and leaves opening and closing the object to the
 * caller, who may add other fields.
 */
#include "role_json.hpp"

namespace kadu_tool {

void write_role_fields(kadu_json::JsonWriter& json,
                       const kadu_profile::ExchangeRoleCycles& cycles) {
  json.key("send").integer(cycles.send);
  json.key("receive").integer(cycles.receive);
  json.key("simultaneous").integer(cycles.simultaneous);
  json.key("partner_busy").integer(cycles.partner_busy);
  json.key("idle").integer(cycles.idle);
}

}  // namespace kadu_tool
