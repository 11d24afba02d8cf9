#include "json_records.hpp"

namespace kadu_tool {

void write_dimensions(kadu_json::JsonWriter& json, const kadu_profile::Dimensions& dimensions) {
  json.begin_object();
  for (const auto& [name, value] : dimensions) {
    json.key(name).string(value);
  }
  json.end_object();
}

}  // namespace kadu_tool
