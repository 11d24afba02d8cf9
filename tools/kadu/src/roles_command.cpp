/*
 * Reports how the cycles of exchange windows divide into roles, either summed per tile or listed
 * step by step. run_roles turns the flags into a query and a RowChoice, loads the profile and
 * takes one of two paths: chosen_steps and render_steps for --steps or --sample, chosen_tiles and
 * render_tiles otherwise. Both paths share order_and_cut for the rows and the same role columns
 * for the tables. Listed steps point into the loaded profile, so it has to live until the text is
 * rendered.
 */
#include "arguments.hpp"
#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "name_hints.hpp"
#include "names.hpp"
#include "output.hpp"
#include "query_flags.hpp"
#include "role_json.hpp"
#include "table.hpp"
#include "time_base.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kadu_tool {
namespace {

using kadu_profile::ColumnarProfile;
using kadu_profile::ExchangeRoleSum;
using kadu_profile::ExchangeRoleTotals;
using kadu_profile::SampleChunk;

// CLI11 fills this in place. Numbers stay as text until run_roles parses them, and the option
// pointers tell a flag that was given from one left out.
struct RolesArguments {
  std::string profile;
  InputOptions input;
  QueryArguments filters;  // the sample filters only; grouping flags are not added
  std::string sample;
  bool steps = false;
  // Empty means no --sort was given; each path then uses its own default order.
  std::string sort;
  std::string limit;
  std::string format = "table";
  std::string output;
  // Owned by the subcommand; null until add_roles_command sets it.
  CLI::Option* sample_option = nullptr;
  CLI::Option* limit_option = nullptr;
};

// The figures rows can be ordered by, largest first: a role, the window or
// (tiles only) the step count.
enum class RoleFigure { WindowCycles, Send, Receive, Simultaneous, PartnerBusy, Idle, Steps };

// Both the check on --sort and the lookup in row_choice read this table, so a new figure needs an
// entry here as well as a case in figure_of.
inline constexpr std::array<Named<RoleFigure>, 7> k_role_figures = {{
    {"window-cycles", RoleFigure::WindowCycles},
    {"send", RoleFigure::Send},
    {"receive", RoleFigure::Receive},
    {"simultaneous", RoleFigure::Simultaneous},
    {"partner-busy", RoleFigure::PartnerBusy},
    {"idle", RoleFigure::Idle},
    {"steps", RoleFigure::Steps},
}};

// Takes the parts separately because a tile row and a listed step store them in different types.
// Steps leaves the switch and returns at the end, so there is a return for every path without a
// default case that would hide an unhandled figure from compiler warnings.
std::uint64_t figure_of(RoleFigure figure, std::uint64_t steps, std::uint64_t window_cycles,
                        const kadu_profile::ExchangeRoleCycles& cycles) {
  switch (figure) {
    case RoleFigure::WindowCycles:
      return window_cycles;
    case RoleFigure::Send:
      return cycles.send;
    case RoleFigure::Receive:
      return cycles.receive;
    case RoleFigure::Simultaneous:
      return cycles.simultaneous;
    case RoleFigure::PartnerBusy:
      return cycles.partner_busy;
    case RoleFigure::Idle:
      return cycles.idle;
    case RoleFigure::Steps:
      break;
  }
  return steps;
}

// One step chosen for the listing: the walk's step and its sample's offset.
struct ListedStep {
  // Holds a pointer to a chunk of the profile, not the chunk's data, so a listed step must not
  // outlive the profile.
  kadu_profile::ExchangeRoleStep step;
  // Comes from the placement that the walk passes beside the step, and counts on the time base
  // printed with the listing.
  std::uint64_t offset = 0;

  [[nodiscard]] std::uint64_t window_cycles() const {
    // The chunk stores one array per field, and position is the step's index in each of them.
    return step.chunk->exchange_event_cycles[step.position];
  }
  [[nodiscard]] std::uint64_t figure(RoleFigure by) const {
    // A listed step counts as one, so ordering by Steps would tie every row; row_choice refuses
    // that together with --steps.
    return figure_of(by, 1, window_cycles(), step.cycles);
  }
};

// How rows are chosen and ordered, from the flags.
struct RowChoice {
  std::optional<RoleFigure> sort;  // none: tiles ascending, steps longest window first
  // Nothing means every row, while 0 is a real limit that leaves no row.
  std::optional<std::uint64_t> limit;
};

// `rows` ordered by `by` (largest first, ties by `tie` ascending) and cut to
// `limit`. Only the kept rows are ordered in full.
template <typename Row, typename Figure, typename Tie>
void order_and_cut(std::vector<Row>& rows, Figure figure, Tie tie,
                   std::optional<std::uint64_t> limit) {
  // The figures are swapped between the pairs to sort them descending, while the ties stay in
  // place to sort ascending. A left row of 90 cycles on tile 4 against 70 on tile 2 compares (70,
  // 4) < (90, 2), so it goes first. At 70 each, (70, 4) < (70, 2) is false and tile 2 leads.
  const auto before = [&](const Row& left, const Row& right) {
    return std::pair(figure(right), tie(left)) < std::pair(figure(left), tie(right));
  };
  // The limit is compared in 64 bits before the cast, so a huge one cannot wrap. A limit of 50 on
  // 8 rows keeps 8, which also keeps the middle iterator below in range.
  const std::size_t kept =
      limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*limit, rows.size())) : rows.size();
  // Rows that tie on both values may come out in either order, so the tie key should be unique to
  // a row.
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end(),
                    before);
  // resize needs a default-constructible Row even though it only shrinks the vector here.
  rows.resize(kept);
}

// The order must match the columns of tile_table: the first cell, steps, window, then the five
// roles as with_role_columns lists them.
std::vector<Cell> sum_cells(Cell first, const ExchangeRoleSum& sum) {
  return {std::move(first),        sum.steps,          sum.window_cycles,
          sum.cycles.send,         sum.cycles.receive, sum.cycles.simultaneous,
          sum.cycles.partner_busy, sum.cycles.idle};
}

// `leading` columns, then the window and the five roles of every role table.
std::vector<Column> with_role_columns(std::vector<Column> leading) {
  // Each entry pairs a heading for people with a field name. Cells are matched to columns by
  // position, so a change of order here needs the same change in sum_cells and step_table.
  leading.insert(leading.end(), {{"window cycles", "window_cycles"},
                                 {"send cycles", "send"},
                                 {"receive cycles", "receive"},
                                 {"simultaneous cycles", "simultaneous"},
                                 {"partner busy cycles", "partner_busy"},
                                 {"idle cycles", "idle"}});
  return leading;
}

// The last row is the total, with text in place of a tile number, in CSV as well as in the aligned
// table. It can exceed the sum of the rows above: with tiles of 10 and 20 steps and --limit 1, one
// row is shown but the total says 30.
Table tile_table(const ExchangeRoleTotals& totals) {
  Table table(with_role_columns({{"tile", "physical_tile"}, {"steps", "steps"}}));
  for (const auto& tile : totals.tiles) {
    table.add_row(sum_cells(std::uint64_t{tile.physical_tile}, tile.sum));
  }
  table.add_row(sum_cells(std::string("total"), totals.total));
  return table;
}

// Why a role table has no row: --limit 0, filters that keep no step, or a
// profile without exchange activities.
struct Emptiness {
  bool filtered = false;        // some sample filter is set
  bool cut_to_nothing = false;  // --limit 0
};

// The limit is tested first because --limit 0 leaves no row whatever the filters keep, so blaming
// the filters could mislead.
std::string no_rows(const std::string& profile, Emptiness why) {
  if (why.cut_to_nothing) {
    return fmt::format("{}: no row shown: --limit 0\n", kadu_io::path_text(profile));
  }
  if (why.filtered) {
    return fmt::format("{}: no step with exchange activities matches the filters\n",
                       kadu_io::path_text(profile));
  }
  return fmt::format("{}: no step carries exchange activities\n", kadu_io::path_text(profile));
}

// `totals` as a table; `tile_count` tiles had steps before --limit cut the rows.
std::string render_table(const ExchangeRoleTotals& totals, std::size_t tile_count,
                         const std::string& profile, Emptiness why) {
  // Looks at the rows left after the cut, so --limit 0 ends here too.
  if (totals.tiles.empty()) {
    return no_rows(profile, why);
  }
  // The heading counts every step and tile that the filters kept, not just the rows shown, in line
  // with the total row.
  return fmt::format("{}: exchange roles of {} on {}, in cycles\n\n", kadu_io::path_text(profile),
                     counted(totals.total.steps, "step", "steps"),
                     counted(tile_count, "tile", "tiles")) +
         tile_table(totals).aligned();
}

// Expects steps already ordered and cut, and adds one row for each in the order given.
Table step_table(const ColumnarProfile& profile, const std::vector<ListedStep>& steps) {
  Table table(with_role_columns({{"sample", "sample"},
                                 {"tile", "physical_tile"},
                                 {"offset", "offset"},
                                 {"phase", "phase"},
                                 {"epoch", "epoch"},
                                 {"operation", "operation", Align::Left}}));
  for (const ListedStep& listed : steps) {
    const kadu_profile::ExchangeRoleStep& step = listed.step;
    const SampleChunk& chunk = *step.chunk;
    const kadu_profile::ExchangeRoleCycles& cycles = step.cycles;
    // Eleven cells follow in column order: the five leading ones and the operation make six, then
    // the window and the roles. step.tile is an index into the profile's tiles, not a physical
    // number, and the operation is an index into its texts.
    table.add_row(
        {step.sample, std::uint64_t{profile.tiles.physical_tile[step.tile]}, listed.offset,
         std::uint64_t{chunk.phase[step.position]}, std::uint64_t{chunk.epoch[step.position]},
         std::string(profile.texts[chunk.operation[step.position]]), listed.window_cycles(),
         cycles.send, cycles.receive, cycles.simultaneous, cycles.partner_busy, cycles.idle});
  }
  return table;
}

// JSON nests the roles in a "cycles" object, whereas the CSV has them as columns beside the
// window.
void write_cycles(kadu_json::JsonWriter& json, const kadu_profile::ExchangeRoleCycles& cycles) {
  json.key("cycles").begin_object();
  write_role_fields(json, cycles);
  json.end_object();
}

// Writes into the object the caller has opened. Tiles and the total both go through here, which
// gives them the same fields.
void write_sum(kadu_json::JsonWriter& json, const ExchangeRoleSum& sum) {
  json.key("steps").integer(sum.steps);
  json.key("window_cycles").integer(sum.window_cycles);
  write_cycles(json, sum.cycles);
}

// The time base is written first because the offsets mean nothing without it. Each step also names
// its kernel, which the table and the CSV do not show. With no steps, the document still has an
// empty "steps" array.
std::string render_steps_json(const ColumnarProfile& profile, const std::vector<ListedStep>& steps,
                              const TimeBase& base) {
  std::string out;
  kadu_json::JsonWriter json(out, 2);
  json.begin_object();
  write_time_base(json, base);
  json.key("steps").begin_array();
  for (const ListedStep& listed : steps) {
    const kadu_profile::ExchangeRoleStep& step = listed.step;
    const SampleChunk& chunk = *step.chunk;
    json.begin_object();
    json.key("sample").integer(step.sample);
    json.key("physical_tile").integer(profile.tiles.physical_tile[step.tile]);
    json.key("offset").integer(listed.offset);
    json.key("phase").integer(chunk.phase[step.position]);
    json.key("epoch").integer(chunk.epoch[step.position]);
    json.key("operation").string(profile.texts[chunk.operation[step.position]]);
    json.key("kernel").string(profile.texts[chunk.kernel[step.position]]);
    json.key("window_cycles").integer(listed.window_cycles());
    write_cycles(json, step.cycles);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += "\n";
  return out;
}

// No time base is needed, since sums per tile carry no offsets. The total is an object beside the
// array, so a reader adding up "tiles" does not count it twice.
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

// Leaves a field of the choice unset when its flag is absent, so that each path can apply its own
// default.
Outcome<RowChoice> row_choice(const RolesArguments& arguments) {
  RowChoice choice;
  if (!arguments.sort.empty()) {
    // CLI11 has checked the name.
    choice.sort = value_of(k_role_figures, arguments.sort);
    // Only refused with --steps, since the tile totals do have differing step counts to order by.
    if (arguments.steps && choice.sort == RoleFigure::Steps) {
      return std::unexpected(usage_failure("--sort steps orders tiles; a listed step is one step"));
    }
  }
  // Asks whether the flag was given instead of looking for empty text, so an empty value still
  // goes through the parser.
  if (QueryArguments::given(arguments.limit_option)) {
    if (auto failed = parse_into("--limit", arguments.limit, choice.limit)) {
      return std::unexpected(*failed);
    }
  }
  return choice;
}

// The steps the filters keep (only sample `only` when given), ordered and cut
// as `choice` says: longest window first unless sorted otherwise.
std::vector<ListedStep> chosen_steps(const ColumnarProfile& profile,
                                     const kadu_profile::Query& query,
                                     std::optional<std::uint64_t> only, const RowChoice& choice) {
  std::vector<ListedStep> steps;
  kadu_profile::for_each_exchange_role_step(
      profile, query,
      [&](const kadu_profile::ExchangeRoleStep& step, const kadu_profile::SamplePlacement& at) {
        // The walk has already applied the filters, so a sample that they exclude is not found
        // even when its number is asked for.
        if (!only || step.sample == *only) {
          steps.push_back({step, at.offset});
        }
      });
  // Steps of equal figure are listed by ascending sample number, which makes the listing
  // repeatable.
  const RoleFigure by = choice.sort.value_or(RoleFigure::WindowCycles);
  order_and_cut(
      steps, [by](const ListedStep& listed) { return listed.figure(by); },
      [](const ListedStep& listed) { return listed.step.sample; }, choice.limit);
  return steps;
}

// The per-tile totals with the tile rows ordered and cut as `choice` says;
// the total still covers every tile.
ExchangeRoleTotals chosen_tiles(ExchangeRoleTotals totals, const RowChoice& choice) {
  // Without either flag the tiles stay as exchange_role_totals returned them. With only a limit,
  // every figure is 0, so the tile number alone decides: tiles 3, 5 and 7 cut to two leave 3 and
  // 5. The Steps fallback is then never read.
  if (choice.sort || choice.limit) {
    const RoleFigure by = choice.sort.value_or(RoleFigure::Steps);
    order_and_cut(
        totals.tiles,
        [&choice, by](const kadu_profile::TileExchangeRoles& tile) {
          // Unsorted, the tiles keep their ascending order.
          return choice.sort
                     ? figure_of(by, tile.sum.steps, tile.sum.window_cycles, tile.sum.cycles)
                     : 0;
        },
        [](const kadu_profile::TileExchangeRoles& tile) { return tile.physical_tile; },
        choice.limit);
  }
  return totals;
}

// The steps listed, with the time base their offsets count on.
std::string render_steps(const ColumnarProfile& profile, const std::vector<ListedStep>& steps,
                         const RolesArguments& arguments, const TimeBase& base, Emptiness why) {
  // JSON and CSV return before the check for an empty listing, so the sentences explaining a lack
  // of rows appear only in the table format and never mix with data.
  switch (value_of(k_format_names, arguments.format)) {
    case Format::Json:
      return render_steps_json(profile, steps, base);
    case Format::Csv:
      return step_table(profile, steps).csv();
    case Format::Table:
      break;
  }
  if (steps.empty()) {
    if (QueryArguments::given(arguments.sample_option)) {
      return fmt::format(
          "{}: sample {} is no step with exchange activities that the filters keep\n",
          kadu_io::path_text(arguments.profile), arguments.sample);
    }
    return no_rows(arguments.profile, why);
  }
  // The flag's own name goes into the heading: --sort send reads "by send".
  const std::string order =
      arguments.sort.empty() ? std::string("longest window first") : "by " + arguments.sort;
  return fmt::format("{}: exchange roles of {}, {}, in cycles; {}\n\n",
                     kadu_io::path_text(arguments.profile), counted(steps.size(), "step", "steps"),
                     order, time_base_phrase(base)) +
         step_table(profile, steps).aligned();
}

// tile_count and why matter only to the table format, which has a heading and a message for no
// rows; JSON and CSV carry just the figures.
std::string render_tiles(const ExchangeRoleTotals& totals, std::size_t tile_count,
                         const RolesArguments& arguments, Emptiness why) {
  switch (value_of(k_format_names, arguments.format)) {
    case Format::Json:
      return render_json(totals);
    case Format::Csv:
      return tile_table(totals).csv();
    case Format::Table:
      break;
  }
  return render_table(totals, tile_count, arguments.profile, why);
}

// All flags that can fail are parsed before the profile is loaded. Rendering goes into a string
// first, so that a late failure leaves nothing written.
Outcome<void> run_roles(const RolesArguments& arguments) {
  if (auto refused = refuse_output_over_inputs(arguments.output, {{arguments.profile}})) {
    return std::unexpected(*refused);
  }
  auto query = to_query(arguments.filters);
  if (!query) {
    return std::unexpected(query.error());
  }
  auto choice = row_choice(arguments);
  if (!choice) {
    return std::unexpected(choice.error());
  }
  // Stays unset without --sample, which chosen_steps takes to mean every step the filters keep.
  std::optional<std::uint64_t> only;
  if (QueryArguments::given(arguments.sample_option)) {
    if (auto failed = parse_into("--sample", arguments.sample, only)) {
      return std::unexpected(*failed);
    }
  }
  auto profile = load_profile(arguments.profile, arguments.input);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  if (!arguments.input.quiet) {
    print_notes(unknown_name_notes(*profile, *query));
  }
  // An absent limit does not compare equal to 0, so cut_to_nothing is set only by an explicit
  // --limit 0.
  const Emptiness why{.filtered = !(*query == kadu_profile::Query{}),
                      .cut_to_nothing = choice->limit == std::uint64_t{0}};
  std::string rendered;
  // --sample alone is enough to choose the step listing, without --steps.
  if (arguments.steps || only) {
    rendered = render_steps(*profile, chosen_steps(*profile, *query, only, *choice), arguments,
                            time_base_of(*profile, query->shared_clock), why);
  } else {
    ExchangeRoleTotals totals = kadu_profile::exchange_role_totals(*profile, *query);
    // Has to be read before totals is moved from and cut, because the heading gives the number of
    // tiles before --limit.
    const std::size_t tile_count = totals.tiles.size();
    rendered = render_tiles(chosen_tiles(std::move(totals), *choice), tile_count, arguments, why);
  }
  // Runs once the profile has been read for the last time; a reported change discards the rendered
  // text instead of emitting it.
  if (auto changed = changed_input(*profile)) {
    return std::unexpected(*changed);
  }
  return emit(rendered, arguments.output);
}

}  // namespace

// The callback shares ownership of the arguments, since the options write to them during parsing,
// long after this function has returned.
Command add_roles_command(CLI::App& kadu) {
  auto arguments = std::make_shared<RolesArguments>();
  CLI::App* command = kadu.add_subcommand(
      "roles",
      "Exchange role cycles (send, receive, both, partner busy, idle) of every step with exchange "
      "activities, per tile and in total");
  add_profile_argument(*command, arguments->profile, arguments->input);
  add_sample_filters(*command, arguments->filters);
  // The returned pointer is kept because the text alone cannot show whether the flag was given.
  arguments->sample_option =
      command
          ->add_option("--sample", arguments->sample,
                       "The roles of this one step, by its sample number (as query --samples "
                       "lists it)")
          ->type_name("N");
  command->add_flag("--steps", arguments->steps,
                    "List each step (longest window first) instead of the totals per tile");
  // Rejecting unknown names at parse time is what lets row_choice look the name up without
  // handling a miss.
  command->add_option("--sort", arguments->sort, "Order the rows by this figure, largest first")
      ->check(one_of(names_of(k_role_figures)));
  arguments->limit_option =
      command->add_option("--limit", arguments->limit, "Show at most this many tiles or steps")
          ->type_name("N");
  add_format_option(*command, arguments->format, {"table", "json", "csv"});
  add_output_option(*command, arguments->output, false);
  return {command, [arguments] { return run_roles(*arguments); }};
}

}  // namespace kadu_tool
