#pragma once

#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

namespace kadu_tool {

// Dimensions as one JSON object, names in their byte order.
void write_dimensions(kadu_json::JsonWriter& json, const kadu_profile::Dimensions& dimensions);

}  // namespace kadu_tool
