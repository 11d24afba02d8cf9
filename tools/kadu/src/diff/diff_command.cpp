/*
 * Registers the `diff` subcommand and carries one run from parsed flags to exit status. run_diff
 * settles what it can from the flags alone, asks input_kinds what the two files are, and hands
 * over to run_key_diff or run_capture_diff. Both load the base before the changed input, compare,
 * apply the --fail-if gate, cut to --limit, render in the chosen format and leave through finish.
 * That order matters: the gate has to see entries the limit would drop, and the report is written
 * before the gate's failure is returned.
 */
#include "arguments.hpp"
#include "cell.hpp"
#include "commands.hpp"
#include "diff/diff_inputs.hpp"
#include "diff/diff_json.hpp"
#include "diff/diff_table.hpp"
#include "diff/fail_gate.hpp"
#include "load.hpp"
#include "name_hints.hpp"
#include "names.hpp"
#include "output.hpp"
#include "query_flags.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_profile/diff.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace kadu_tool {
namespace {

// What the flags are parsed into. CLI11 keeps references to these fields and writes through them
// while parsing, so the object must stay at one address from registration to the run.
struct DiffArguments {
  std::string base;
  std::string changed;
  QueryArguments query;  // the query settings, and input, format, output and --wide
  // Held as text so that parse_alpha can judge the whole string and quote it back as typed when it
  // refuses it.
  std::string alpha = "0.05";
  std::string fail_if;
  // Lets run_diff tell a --fail-if that was given from one that was not without looking at the
  // text in fail_if.
  CLI::Option* fail_if_option = nullptr;
  // The flags that make up the query: a key diff takes none of them.
  std::vector<const CLI::Option*> query_options;
};

// from_chars reads the longest numeric prefix and stops there, so comparing `end` with the end of
// the text is what refuses trailing characters: "0.05x" parses as 0.05 but leaves `end` one short.
// It skips no leading space and takes no plus sign, so " 0.05" and "+0.05" are refused too.
Outcome<double> parse_alpha(const std::string& text) {
  double alpha = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), alpha);
  // from_chars accepts "nan", and a NaN makes both range comparisons false, so without isfinite it
  // would pass as a valid alpha. The bounds themselves are refused: 0 and 1 both fail.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(alpha) || alpha <= 0.0 || alpha >= 1.0) {
    return std::unexpected(usage_failure(
        "--alpha: expected a number between 0 and 1 (exclusive), got " + kadu_io::quoted(text)));
  }
  return alpha;
}

// The query flag given, if any, but --limit: a key diff has no query.
std::optional<std::string> given_query_flag(const DiffArguments& arguments) {
  // Of several flags given, the one named is the first in query_options, not the first typed.
  for (const CLI::Option* option : arguments.query_options) {
    // --limit cuts a key diff as it cuts a diff of captures.
    if (option->count() > 0 && option != arguments.query.limit_option) {
      return option->get_name();
    }
  }
  return std::nullopt;
}

// What the gate does to `items` (groups or keys), whose statuses the
// heading tallies first: nothing when there is no gate or nothing trips it;
// otherwise only those that trip it are kept, and the failure to return
// once they are written.
template <class Item>
std::optional<Failure> apply_gate(const std::optional<FailGate>& gate, std::string_view text,
                                  std::vector<Item>& items, std::string_view one,
                                  std::string_view many, DiffLayout& layout) {
  // Collected before the early returns and before `items` is cut, so the heading can count the
  // whole diff even when only the tripping entries are listed.
  for (const Item& item : items) {
    layout.statuses.push_back(item.status);
  }
  if (!gate) {
    return std::nullopt;
  }
  std::vector<Item> tripped;
  for (const Item& item : items) {
    if (trips(*gate, item)) {
      tripped.push_back(item);
    }
  }
  // A gate that does not fire leaves `items` and the selection line untouched, so the full report
  // is printed.
  if (tripped.empty()) {
    return std::nullopt;
  }
  items = std::move(tripped);
  const std::string count = counted(items.size(), one, many);
  layout.selection = fmt::format("only the {} that trip --fail-if {}", many, kadu_io::quoted(text));
  return failure(gate_message(count, text), k_gate_status);
}

// The report written, then the gate's failure when it fired.
Outcome<void> finish(std::string_view text, const std::string& output,
                     std::optional<Failure> fired) {
  // A failed write is returned in place of the gate's failure, so the gate's status is reported
  // only once its report has been emitted.
  if (auto written = emit(text, output); !written) {
    return written;
  }
  if (fired) {
    return std::unexpected(std::move(*fired));
  }
  return {};
}

// Compares two calibration databases. A query flag is refused before either file is loaded;
// --limit is the one query setting honoured, and it is parsed here because this path never calls
// to_query.
Outcome<void> run_key_diff(const DiffArguments& arguments, const kadu_profile::DiffOptions& options,
                           const std::optional<FailGate>& gate) {
  if (auto flag = given_query_flag(arguments)) {
    return std::unexpected(usage_failure(*flag +
                                         " applies to captures; both inputs are calibration "
                                         "databases, compared key by key"));
  }
  std::optional<std::uint64_t> limit;
  if (QueryArguments::given(arguments.query.limit_option)) {
    if (auto failed = parse_into("--limit", arguments.query.limit, limit)) {
      return std::unexpected(*failed);
    }
  }
  auto base = load_calibration(arguments.base, arguments.query.input);
  if (!base) {
    return std::unexpected(base.error());
  }
  auto changed = load_calibration(arguments.changed, arguments.query.input);
  if (!changed) {
    return std::unexpected(changed.error());
  }
  // Without cycles on both sides there is no rank test for the gate to judge, so the run is
  // refused rather than left to pass. If neither database holds cycles, the base is the one named.
  if (gate && (base->cycles.empty() || changed->cycles.empty())) {
    const std::string& without = base->cycles.empty() ? arguments.base : arguments.changed;
    return std::unexpected(
        usage_failure("--fail-if needs the rank test, which needs each key's cycles: " +
                      kadu_io::quoted_path(without) +
                      " holds none; calibrate both builds with 'kadu calibrate --histograms'"));
  }
  kadu_profile::CalibrationDiff diff = kadu_profile::diff_calibrations(
      base->database, changed->database, base->cycles, changed->cycles, options);
  DiffLayout layout{.width = table_width_for(arguments.query.output, arguments.query.wide),
                    .selection = {},
                    .statuses = {}};
  std::optional<Failure> fired =
      apply_gate(gate, arguments.fail_if, diff.keys, "key", "keys", layout);
  if (limit && diff.keys.size() > *limit) {
    diff.keys.resize(static_cast<std::size_t>(*limit));  // below a size_t's size
  }
  const DiffNames names{arguments.base, arguments.changed};
  // Holds references, not copies: `base` and `changed` must stay alive until the rendering below
  // is done.
  const CalibrationSides sides{base->database, changed->database};
  switch (value_of(k_format_names, arguments.query.format)) {
    case Format::Table:
      return finish(render_key_diff_table(diff, sides, names, options, layout),
                    arguments.query.output, std::move(fired));
    case Format::Json:
      return finish(render_key_diff_json(diff, sides, names, options), arguments.query.output,
                    std::move(fired));
    case Format::Csv:
      return finish(render_key_diff_csv(diff), arguments.query.output, std::move(fired));
  }
  return {};
}

// Compares two captures group by group. The flags become a query before anything is loaded, so a
// bad setting fails without either capture being read.
Outcome<void> run_capture_diff(const DiffArguments& arguments,
                               const kadu_profile::DiffOptions& options,
                               const std::optional<FailGate>& gate) {
  auto asked = to_query(arguments.query);
  if (!asked) {
    return std::unexpected(asked.error());
  }
  auto base = load_profile(arguments.base, arguments.query.input);
  if (!base) {
    return std::unexpected(base.error());
  }
  auto changed = load_profile(arguments.changed, arguments.query.input);
  if (!changed) {
    return std::unexpected(changed.error());
  }
  if (!arguments.query.input.quiet) {
    // A name missing from one capture is what "only in" reports; one missing
    // from both is likely spelt wrong.
    const std::vector<std::string> base_notes = unknown_name_notes(*base, *asked);
    if (!base_notes.empty() && !unknown_name_notes(*changed, *asked).empty()) {
      print_notes(base_notes);
    }
  }
  // Every group is compared, so that --limit cuts the diff (after the gate)
  // rather than the groups it compares.
  kadu_profile::Query query = *asked;
  query.limit.reset();
  kadu_profile::DiffReport diff = kadu_profile::diff_captures(*base, *changed, query, options);
  // Asked after the comparison has read both profiles and before anything is rendered, so an
  // objection to either one discards the diff instead of printing it.
  for (const kadu_package::ColumnarProfile* profile : {&*base, &*changed}) {
    if (auto moved = changed_input(*profile)) {
      return std::unexpected(*moved);
    }
  }
  // Pairs each path with its side so that the warning names the right file; one side, both or
  // neither may be warned about. The run goes on, as figures in cycles need no clock, and stderr
  // keeps the text out of a report on standard output.
  for (const auto& [path, side] :
       {std::pair{&arguments.base, &diff.base}, std::pair{&arguments.changed, &diff.changed}}) {
    if (side->clock_hz == 0) {
      fmt::print(stderr,
                 "kadu: {}: clock_hz is 0, so the clock is unknown; times in ms are shown as "
                 "unknown\n",
                 kadu_io::quoted_path(*path));
    }
  }
  if (gate && diff.tested_groups == 0) {
    // A gate that could look at nothing passes: say so, rather than let a CI
    // job read its silence as "no regression".
    fmt::print(stderr,
               "kadu: warning: --fail-if {}: no group has {} samples on both sides, so none was "
               "tested and the gate cannot fire\n",
               kadu_io::quoted(arguments.fail_if), kadu_profile::k_least_tested_samples);
  }
  DiffLayout layout{.width = table_width_for(arguments.query.output, arguments.query.wide),
                    .selection = {},
                    .statuses = {}};
  // Has to come before the cut. With 40 groups of which 6 trip and --limit 5, the tally covers 40,
  // the gate's message counts 6, and the cut then leaves 5 rows; cutting first could drop a slower
  // group unseen.
  std::optional<Failure> fired =
      apply_gate(gate, arguments.fail_if, diff.groups, "group", "groups", layout);
  // The comparison ran with the limit removed; this puts back the one asked for, so that the
  // report's query is again what the user gave.
  diff.query.limit = asked->limit;
  if (asked->limit && diff.groups.size() > *asked->limit) {
    diff.groups.resize(static_cast<std::size_t>(*asked->limit));  // below a size_t's size
  }
  const DiffNames names{arguments.base, arguments.changed};
  switch (value_of(k_format_names, arguments.query.format)) {
    case Format::Table:
      return finish(render_diff_table(diff, names, layout), arguments.query.output,
                    std::move(fired));
    case Format::Json:
      return finish(render_diff_json(diff, names), arguments.query.output, std::move(fired));
    case Format::Csv:
      return finish(render_diff_csv(diff), arguments.query.output, std::move(fired));
  }
  return {};
}

Outcome<void> run_diff(const DiffArguments& arguments) {
  // Standard input can be read once: a second "-" would find it empty.
  if (arguments.base == k_standard_stream && arguments.changed == k_standard_stream) {
    return std::unexpected(usage_failure("standard input (-) may be named once"));
  }
  // Checked before any loading or writing, because output sent to the path of an input would
  // overwrite the data being compared.
  const std::vector<std::string> inputs = {arguments.base, arguments.changed};
  if (auto refused = refuse_output_over_inputs(arguments.query.output, inputs)) {
    return std::unexpected(*refused);
  }
  auto alpha = parse_alpha(arguments.alpha);
  if (!alpha) {
    return std::unexpected(alpha.error());
  }
  // Stays empty when --fail-if is absent; apply_gate then only collects the statuses, filters
  // nothing and returns no failure.
  std::optional<FailGate> gate;
  if (QueryArguments::given(arguments.fail_if_option)) {
    auto parsed = parse_fail_gate(arguments.fail_if);
    if (!parsed) {
      return std::unexpected(parsed.error());
    }
    gate = *parsed;
  }
  const kadu_profile::DiffOptions options{.alpha = *alpha};
  // Standard input is not read here, so a "-" can still be loaded in full afterwards. With "-" as
  // BASE and a database as NEW, both are taken to be databases.
  auto kinds = input_kinds(arguments.base, arguments.changed);
  if (!kinds) {
    return std::unexpected(kinds.error());
  }
  if (*kinds == InputKind::CalibrationDatabase) {
    return run_key_diff(arguments, options, gate);
  }
  return run_capture_diff(arguments, options, gate);
}

}  // namespace

// The order of registration is part of the logic: query_options is cut out of the option list by
// position, so an option that a key diff also accepts must be added outside the stretch between
// `before` and `all`.
Command add_diff_command(CLI::App& kadu) {
  // Shared with the returned callback, which keeps the fields CLI11 writes to alive after this
  // function returns.
  auto arguments = std::make_shared<DiffArguments>();
  CLI::App* command = kadu.add_subcommand(
      "diff",
      "What changed between two captures (or two calibration databases): each group's figures "
      "on both sides, the signed change, and whether it is beyond noise");
  command->add_option("BASE", arguments->base, "The capture (or calibration database) before")
      ->type_name("FILE")
      ->required();
  command->add_option("NEW", arguments->changed, "The capture (or calibration database) after")
      ->type_name("FILE")
      ->required();
  add_input_options(*command, arguments->query.input);
  // Marks where the query flags begin. If 5 options exist here and `all` later holds 14,
  // query_options gets the 9 from index 5 on, and BASE, NEW and the input options stay out of it.
  const std::size_t before = command->get_options().size();
  add_query_settings(*command, arguments->query);
  // A diff lists no samples: --samples is no flag of it.
  command->remove_option(command->get_option("--samples"));
  // Listed only after --samples is gone: remove_option destroys the option, so a pointer to it
  // taken earlier would dangle in query_options.
  const std::vector<CLI::Option*> all = command->get_options();
  arguments->query_options.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  add_format_option(*command, arguments->query.format, names_of(k_format_names));
  add_output_option(*command, arguments->query.output, false);
  command->add_flag("--wide", arguments->query.wide,
                    "Show every column of the table even on a terminal too narrow for it");
  command
      ->add_option("--alpha", arguments->alpha,
                   "Family-wise error rate of the noise test, Holm-corrected over the groups "
                   "tested")
      ->type_name("P")
      ->capture_default_str();
  arguments->fail_if_option =
      command
          ->add_option("--fail-if", arguments->fail_if,
                       "Exit with status 3, printing only those groups, when some group is slower "
                       "beyond noise by more than this: 'slower > 5%' or 'slower > 5000' (cycles)")
          ->type_name("EXPR");
  command->footer(
      "Exit status: 0 done (changes found or not), 1 error, 2 usage, 3 --fail-if fired.");
  return {command, [arguments] { return run_diff(*arguments); }};
}

}  // namespace kadu_tool
