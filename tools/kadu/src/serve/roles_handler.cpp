/*
 * Answers with the exchange role totals of one capture under the request's query settings.
 * Settings are read first, and a bad one returns 400 before any totals are computed. The body
 * lists an object for each tile in the totals, in their order, followed by one for the overall
 * total.
 */
#include "role_json.hpp"
#include "serve/handlers.hpp"
#include "serve/parameters.hpp"

#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

namespace kadu_tool::serve {

Response role_totals(std::span<const Capture> captures, const Parameters& parameters) {
  auto settings = read_settings(parameters, {}, true, captures.size());
  if (!settings) {
    return error_response(400, settings.error());
  }
  const kadu_package::ColumnarProfile& profile = captures[settings->capture].profile;
  const kadu_profile::ExchangeRoleTotals totals =
      kadu_profile::exchange_role_totals(profile, settings->query);
  std::string body;
  kadu_json::JsonWriter json(body);
  // Writes into an object the caller has already opened and closes nothing, so a tile can put its
  // physical_tile before the same fields that the total has.
  const auto write_sum = [&json](const kadu_profile::ExchangeRoleSum& sum) {
    json.key("steps").integer(sum.steps);
    json.key("window_cycles").integer(sum.window_cycles);
    write_role_fields(json, sum.cycles);
  };
  json.begin_object().key("tiles").begin_array();
  for (const kadu_profile::TileExchangeRoles& tile : totals.tiles) {
    json.begin_object().key("physical_tile").integer(tile.physical_tile);
    write_sum(tile.sum);
    json.end_object();
  }
  json.end_array().key("total").begin_object();
  write_sum(totals.total);
  json.end_object().end_object();
  return json_response(std::move(body));
}

}  // namespace kadu_tool::serve
