/*
 * Answers which samples are running on one tile at one cycle. Settings and numbers are checked
 * first, then the tile's samples are placed on the query's time frame, and those that cover the
 * cycle and pass the filters are kept. The longest are written out with their metadata and, where
 * they have activities, their exchange roles.
 */
#include "role_json.hpp"
#include "serve/handlers.hpp"
#include "serve/parameters.hpp"
#include "serve/tile_samples.hpp"

#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace kadu_tool::serve {

namespace {

// More samples than this running at one cycle of one tile is a capture of
// overlapping samples; the longest are the ones a pointer can tell apart.
constexpr std::size_t k_most_samples_at_cycle = 16;

constexpr std::array<std::string_view, 2> k_own = {"tile", "cycle"};

// A sample holds only the number of its metadata list; the list is a range of entries whose names
// and values are indexes into the profile's texts. An empty range still writes an empty object.
void write_metadata(kadu_json::JsonWriter& json, const kadu_package::ColumnarProfile& profile,
                    const PlacedSample& sample) {
  const std::uint32_t list = sample.chunk->metadata[sample.position];
  json.key("metadata").begin_object();
  for (std::uint64_t entry = profile.metadata.begin_of(list); entry < profile.metadata.end_of(list);
       ++entry) {
    json.key(profile.texts[profile.metadata.names[entry]])
        .string(profile.texts[profile.metadata.values[entry]]);
  }
  json.end_object();
}

// A sample without activities gets no "roles" key at all, so a reader must expect it to be absent.
void write_roles(kadu_json::JsonWriter& json, const PlacedSample& sample) {
  if (sample.chunk->activity_count(sample.position) == 0) {
    return;
  }
  const kadu_profile::ExchangeRoleCycles roles =
      kadu_profile::exchange_role_cycles(*sample.chunk, sample.position);
  json.key("roles").begin_object();
  write_role_fields(json, roles);
  json.end_object();
}

}  // namespace

Response sample_at(std::span<const Capture> captures, const Parameters& parameters) {
  auto settings = read_settings(parameters, k_own, true, captures.size());
  if (!settings) {
    return error_response(400, settings.error());
  }
  const kadu_package::ColumnarProfile& profile = captures[settings->capture].profile;
  if (!settings->find("tile") || !settings->find("cycle")) {
    return error_response(400, "tile and cycle are both needed");
  }
  // Must come before the read below, where tile_count() - 1 would wrap to the largest unsigned
  // value and let any tile through.
  if (profile.tile_count() == 0) {
    return error_response(400, "tile: the capture has no tiles");
  }
  auto tile = read_number("tile", *settings->find("tile"), profile.tile_count() - 1);
  auto cycle =
      read_number("cycle", *settings->find("cycle"), std::numeric_limits<std::uint64_t>::max());
  if (!tile || !cycle) {
    return error_response(400, !tile ? tile.error() : cycle.error());
  }
  const kadu_profile::TimeFrame frame = kadu_profile::query_time_frame(profile, settings->query);
  const bool filtered = filters_samples(settings->query);
  std::vector<PlacedSample> running;
  for_each_placed_sample(profile, *tile, frame, [&](const PlacedSample& sample) {
    const kadu_profile::SamplePlacement& place = sample.placement;
    // A sample covers its first cycle but not its end: offset 100 and duration 50 take in 100 to
    // 149, and a duration of 0 matches nothing. The first test keeps the subtraction from
    // wrapping, and subtracting avoids a sum that could overflow.
    if (place.offset <= *cycle && *cycle - place.offset < place.sample_duration &&
        (!filtered || passes(profile, settings->query, sample))) {
      running.push_back(sample);
    }
  });
  // Sorted before the cut below, so that the longest survive; equal durations stay in the order
  // they were visited.
  std::ranges::stable_sort(running, [](const PlacedSample& left, const PlacedSample& right) {
    return left.placement.sample_duration > right.placement.sample_duration;
  });
  // The minimum matters because resize would otherwise pad a shorter list with empty samples.
  running.resize(std::min(running.size(), k_most_samples_at_cycle));
  std::string body;
  kadu_json::JsonWriter json(body);
  json.begin_object().key("samples").begin_array();
  for (const PlacedSample& sample : running) {
    json.begin_object();
    write_sample_fields(json, profile, sample);
    write_metadata(json, profile, sample);
    write_roles(json, sample);
    json.end_object();
  }
  json.end_array().end_object();
  return json_response(std::move(body));
}

}  // namespace kadu_tool::serve
