/*
 * Answers with a JSON object listing facts about each served capture, in the order they are held.
 * The settings are read first, because the shared clock choice they carry changes the time base
 * and so the span written for each capture.
 */
#include "serve/handlers.hpp"
#include "serve/parameters.hpp"

#include "names.hpp"
#include "time_base.hpp"

#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

namespace kadu_tool::serve {

namespace {

void write_facts(kadu_json::JsonWriter& json, std::size_t index, const Capture& capture,
                 bool shared_clock) {
  const kadu_package::ColumnarProfile& profile = capture.profile;
  const TimeBase base = time_base_of(profile, shared_clock);
  json.begin_object();
  // The position in `captures`, counted from 0, which is also what the `capture` parameter of a
  // request is checked against.
  json.key("index").integer(index);
  json.key("name").string(capture.name);
  // Only a server that compares says which capture is which side.
  if (capture.side != CompareSide::None) {
    // The changed side is written as "new", the word the command line uses.
    json.key("side").string(capture.side == CompareSide::Base ? "base" : "new");
  }
  json.key("tiles").integer(profile.tile_count());
  json.key("samples").integer(profile.sample_count());
  json.key("clock_hz").integer(profile.clock_hz);
  // The span is measured in the same frame that write_time_base describes below, so the two must
  // come from one `base`.
  json.key("span").integer(
      kadu_profile::profile_span(profile, base.frame.shared_base, base.frame.crop));
  json.key("physical_tiles").begin_array();
  for (const std::uint32_t tile : profile.tiles.physical_tile) {
    json.integer(tile);
  }
  json.end_array();
  json.key("kinds").begin_array();
  // The names --kind takes, in the order of the timeline body's kinds.
  for (const std::string& kind : step_kind_names()) {
    json.string(kind);
  }
  json.end_array();
  write_time_base(json, base);
  json.end_object();
}

}  // namespace

Response captures_facts(std::span<const Capture> captures, const Parameters& parameters) {
  // No own names and no query settings: besides `capture`, the shared clock flag is what this
  // endpoint accepts, and other names give 400.
  auto settings = read_settings(parameters, {}, false, captures.size());
  if (!settings) {
    return error_response(400, settings.error());
  }
  std::string body;
  // The writer appends to `body`, so the body is moved out after the last end_object.
  kadu_json::JsonWriter json(body);
  json.begin_object().key("captures").begin_array();
  for (std::size_t index = 0; index < captures.size(); ++index) {
    write_facts(json, index, captures[index], settings->query.shared_clock);
  }
  json.end_array().end_object();
  return json_response(std::move(body));
}

}  // namespace kadu_tool::serve
