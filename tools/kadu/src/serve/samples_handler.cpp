/*
 * Lists the samples that overlap a window of cycles on the requested tiles. Tiles are taken in the
 * order of the rows parameter, and each tile's samples are sorted by start before they join the
 * list. Once the limit cuts a tile short the remaining tiles are not visited, and "complete" in
 * the answer becomes false.
 */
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

constexpr std::uint64_t k_default_limit = 5000;
constexpr std::array<std::string_view, 4> k_own = {"rows", "start", "end", "limit"};

}  // namespace

Response samples_in(std::span<const Capture> captures, const Parameters& parameters) {
  auto settings = read_settings(parameters, k_own, true, captures.size());
  if (!settings) {
    return error_response(400, settings.error());
  }
  const kadu_package::ColumnarProfile& profile = captures[settings->capture].profile;
  if (!settings->find("rows") || !settings->find("start") || !settings->find("end")) {
    return error_response(400, "rows, start and end are all needed");
  }
  auto rows =
      read_rows(*settings->find("rows"), profile.tile_count(), kadu_profile::k_max_timeline_rows);
  if (!rows) {
    return error_response(400, rows.error());
  }
  constexpr std::uint64_t k_any = std::numeric_limits<std::uint64_t>::max();
  auto start = read_number("start", *settings->find("start"), k_any);
  auto end = read_number("end", *settings->find("end"), k_any);
  auto limit = read_number_or(*settings, "limit", k_default_limit, k_max_listed_samples);
  // All three are checked before any is dereferenced, and the first failure in the order start,
  // end, limit is the one reported.
  for (const auto* read : {&start, &end, &limit}) {
    if (!*read) {
      return error_response(400, read->error());
    }
  }
  // Equal values are refused too, as the window excludes its end and would be empty.
  if (*end <= *start) {
    return error_response(400, "end must lie after start");
  }
  const kadu_profile::TimeFrame frame = kadu_profile::query_time_frame(profile, settings->query);
  const bool filtered = filters_samples(settings->query);
  std::vector<PlacedSample> listed;
  std::vector<PlacedSample> row;
  bool complete = true;
  for (const std::uint32_t tile : *rows) {
    row.clear();
    for_each_placed_sample(profile, tile, frame, [&](const PlacedSample& sample) {
      const kadu_profile::SamplePlacement& place = sample.placement;
      // Touching the window is not enough: for 100 to 200, a sample at 50 lasting 50 cycles ends
      // at 100 and is left out, while one starting at 199 is in. Samples of no duration are
      // skipped.
      if (place.sample_duration > 0 && place.offset < *end &&
          place.offset + place.sample_duration > *start &&
          (!filtered || passes(profile, settings->query, sample))) {
        row.push_back(sample);
      }
    });
    // Sorting before the cut means that a tile that does not fit keeps its earliest samples.
    std::ranges::stable_sort(row, [](const PlacedSample& left, const PlacedSample& right) {
      return left.placement.offset < right.placement.offset;
    });
    // This cannot wrap, because the list never grows past the limit. With a limit of 5000 and 4990
    // listed, a tile with 30 samples adds its first 10 and ends the loop; one with exactly 10
    // fits, and the answer stays complete unless a later tile has a match.
    const std::size_t room = static_cast<std::size_t>(*limit) - listed.size();
    if (row.size() > room) {
      listed.insert(listed.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(room));
      complete = false;
      break;
    }
    listed.insert(listed.end(), row.begin(), row.end());
  }
  std::string body;
  kadu_json::JsonWriter json(body);
  json.begin_object().key("samples").begin_array();
  for (const PlacedSample& sample : listed) {
    json.begin_object();
    write_sample_fields(json, profile, sample);
    json.end_object();
  }
  json.end_array().key("complete").boolean(complete).end_object();
  return json_response(std::move(body));
}

}  // namespace kadu_tool::serve
