#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "names.hpp"
#include "output.hpp"
#include "table.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <fmt/format.h>

#include <memory>

namespace kadu_tool {
namespace {

using kadu_profile::ExchangeRoleSum;
using kadu_profile::ExchangeRoleTotals;

struct RolesArguments {
  std::string profile;
  InputOptions input;
  std::string format = "table";
  std::string output;
};

std::vector<Cell> sum_cells(Cell first, const ExchangeRoleSum& sum) {
  return {std::move(first),        sum.steps,          sum.window_cycles,
          sum.cycles.send,         sum.cycles.receive, sum.cycles.simultaneous,
          sum.cycles.partner_busy, sum.cycles.idle};
}

std::string render_table(const ExchangeRoleTotals& totals, const std::string& profile) {
  if (totals.tiles.empty()) {
    return fmt::format("{}: no step carries exchange activities\n", kadu_io::path_text(profile));
  }
  Table table({{"tile", "physical_tile"},
               {"steps", "steps"},
               {"window cycles", "window_cycles"},
               {"send cycles", "send"},
               {"receive cycles", "receive"},
               {"simultaneous cycles", "simultaneous"},
               {"partner busy cycles", "partner_busy"},
               {"idle cycles", "idle"}});
  for (const auto& tile : totals.tiles) {
    table.add_row(sum_cells(std::uint64_t{tile.physical_tile}, tile.sum));
  }
  table.add_row(sum_cells(std::string("total"), totals.total));
  return fmt::format("{}: exchange roles of {} steps on {} tiles, in cycles\n\n",
                     kadu_io::path_text(profile), totals.total.steps, totals.tiles.size()) +
         table.aligned();
}

void write_sum(kadu_json::JsonWriter& json, const ExchangeRoleSum& sum) {
  json.key("steps").integer(sum.steps);
  json.key("window_cycles").integer(sum.window_cycles);
  json.key("cycles").begin_object();
  json.key("send").integer(sum.cycles.send);
  json.key("receive").integer(sum.cycles.receive);
  json.key("simultaneous").integer(sum.cycles.simultaneous);
  json.key("partner_busy").integer(sum.cycles.partner_busy);
  json.key("idle").integer(sum.cycles.idle);
  json.end_object();
}

std::string render_json(const ExchangeRoleTotals& totals) {
  std::string out;
  kadu_json::JsonWriter json(out, 2);
  json.begin_object();
  json.key("tiles").begin_array();
  for (const auto& tile : totals.tiles) {
    json.begin_object();
    json.key("physical_tile").integer(tile.physical_tile);
    write_sum(json, tile.sum);
    json.end_object();
  }
  json.end_array();
  json.key("total").begin_object();
  write_sum(json, totals.total);
  json.end_object();
  json.end_object();
  out += "\n";
  return out;
}

Outcome<void> run_roles(const RolesArguments& arguments) {
  if (auto refused = refuse_output_over_inputs(arguments.output, {{arguments.profile}})) {
    return std::unexpected(*refused);
  }
  auto profile = load_profile(arguments.profile, arguments.input);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  const ExchangeRoleTotals totals = kadu_profile::exchange_role_totals(*profile);
  if (auto changed = changed_input(*profile)) {
    return std::unexpected(*changed);
  }
  if (value_of(k_format_names, arguments.format) == Format::Json) {
    return emit(render_json(totals), arguments.output);
  }
  return emit(render_table(totals, arguments.profile), arguments.output);
}

}  // namespace

Command add_roles_command(CLI::App& kadu) {
  auto arguments = std::make_shared<RolesArguments>();
  CLI::App* command = kadu.add_subcommand(
      "roles",
      "Exchange role cycles (send, receive, both, partner busy, idle) of every step with exchange "
      "activities, per tile and in total");
  add_profile_argument(*command, arguments->profile, arguments->input);
  add_format_option(*command, arguments->format, {"table", "json"});
  add_output_option(*command, arguments->output, false);
  return {command, [arguments] { return run_roles(*arguments); }};
}

}  // namespace kadu_tool
