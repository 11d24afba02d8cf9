#include "serve/exchange.hpp"

#include <kadu_json/json_writer.hpp>

namespace kadu_tool::serve {

Response error_response(int status, std::string_view message) {
  std::string body;
  kadu_json::JsonWriter json(body);
  json.begin_object().key("error").string(message).end_object();
  return {status, std::string(k_json_type), std::move(body)};
}

Capture indexed_capture(std::string name, kadu_package::ColumnarProfile profile, CompareSide side) {
  // The crop plays no part in the index, so the default query's frame serves
  // every query, with or without the shared clock.
  auto index =
      std::make_shared<const kadu_profile::TimelineIndex>(kadu_profile::build_timeline_index(
          profile, kadu_profile::query_time_frame(profile, kadu_profile::Query{}), 0));
  return {std::move(name), std::move(profile), std::move(index), side};
}

}  // namespace kadu_tool::serve
