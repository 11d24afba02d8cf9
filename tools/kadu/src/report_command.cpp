/*
 * Builds a static HTML report by answering the explorer's requests in process instead of through a
 * server. The command's flags become both a query, which picks the busiest tiles, and request
 * parameters, which the handlers read, so both must come from the same options. run_report puts
 * capture, filters, span and tiles into a plan, expands it into requests, collects one answer for
 * each and hands them to the page builder. Output is written only after every request has answered
 * 200 and the input has passed the change check.
 */
#include "arguments.hpp"
#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "name_hints.hpp"
#include "output.hpp"
#include "query_flags.hpp"
#include "serve/assets.hpp"
#include "serve/handlers.hpp"
#include "serve/report_page.hpp"
#include "serve/report_requests.hpp"
#include "time_base.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_profile/kadu_profile.hpp>
#include <kadu_profile/timeline.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>

namespace kadu_tool {
namespace {

// CLI11 writes into these members while parsing, so the object must stay at one address until the
// command has run.
struct ReportArguments {
  std::string profile;
  InputOptions input;
  QueryArguments filters;  // the sample filters only
  // Non-owning pointers to the options of add_sample_filters; the subcommand owns them.
  std::vector<const CLI::Option*> filter_options;
  // Kept as text so that run_report parses it and words the error; the range is checked there too.
  std::string top = "20";
  std::string output;
};

// The most groups a table of the report may hold.
constexpr std::uint32_t k_max_top = 1000;

// The filters given on the command line as request parameters: a list flag's
// values joined by commas (as the flag reads them; kinds in their canonical
// order, as the page writes them), --metadata's one by one, --shared-clock
// as 1.
serve::Parameters filter_parameters(const ReportArguments& arguments) {
  serve::Parameters parameters;
  // Parameters follow the order in which the options were added to the command, not the order
  // typed.
  for (const CLI::Option* option : arguments.filter_options) {
    if (option->count() == 0) {
      continue;
    }
    const std::string name = option->get_lnames().front();
    // An expected maximum of zero marks a flag that takes no value, so there is no text to pass
    // on.
    if (option->get_expected_max() == 0) {
      parameters.emplace_back(name, "1");
    } else if (name == "metadata") {
      // Repeated values become repeated parameters of the same name: two --metadata values give
      // two entries, with no comma joining them.
      for (const std::string& value : option->results()) {
        parameters.emplace_back(name, value);
      }
    } else {
      std::string joined;
      for (const std::string& value : option->results()) {
        joined += (joined.empty() ? "" : ",") + value;
      }
      parameters.emplace_back(
          name, name == "kind" || name == "exclude-kind" ? serve::canonical_kinds(joined) : joined);
    }
  }
  return parameters;
}

// The capture positions of the busiest tiles (most cycles of kinds other
// than idle), in capture order.
Outcome<std::vector<std::uint32_t>> busiest_tiles(const kadu_package::ColumnarProfile& profile,
                                                  const kadu_profile::Query& query) {
  kadu_profile::TimelineRequest request;
  // One bucket for the whole time range is enough, since only a total per tile is needed.
  request.max_buckets = 1;
  auto summary = kadu_profile::timeline_summary(profile, query, request, serve::k_request_threads);
  if (!summary) {
    return std::unexpected(failure("report: " + summary.error().message));
  }
  std::vector<std::uint64_t> busy(summary->tiles.size());
  const std::size_t idle = static_cast<std::size_t>(kadu_package::ProfileStepKind::Idle);
  for (std::size_t row = 0; row < busy.size(); ++row) {
    for (std::size_t cell = 0; cell < summary->buckets; ++cell) {
      for (std::size_t kind = 0; kind < kadu_profile::k_timeline_kinds; ++kind) {
        if (kind != idle) {
          // The array is flat: tile row, then bucket, then kind. With one bucket, the figures of
          // row 2 start at 2 * k_timeline_kinds.
          busy[row] +=
              summary
                  ->kind_cycles[(row * summary->buckets + cell) * kadu_profile::k_timeline_kinds +
                                kind];
        }
      }
    }
  }
  // Row numbers are sorted instead of the tiles, so that they keep indexing both busy and
  // summary->tiles.
  std::vector<std::uint32_t> order(busy.size());
  std::iota(order.begin(), order.end(), 0U);
  const std::size_t kept = std::min(order.size(), serve::k_report_busiest_tiles);
  // Equal cycles fall back to the lower row, which keeps the choice repeatable because
  // partial_sort is not stable. Cycles of 5, 9 and 5 with two kept give rows 1 and 0.
  std::ranges::partial_sort(order, order.begin() + static_cast<std::ptrdiff_t>(kept),
                            [&](std::uint32_t a, std::uint32_t b) {
                              return busy[a] != busy[b] ? busy[a] > busy[b] : a < b;
                            });
  order.resize(kept);
  std::vector<std::uint32_t> tiles;
  for (const std::uint32_t row : order) {
    tiles.push_back(summary->tiles[row]);
  }
  // This drops the busiest-first ranking, which only decided which tiles are kept.
  std::ranges::sort(tiles);
  return tiles;
}

// Flags are checked before the profile is loaded, so a usage error costs no loading time.
Outcome<void> run_report(const ReportArguments& arguments) {
  if (auto refused = refuse_output_over_inputs(arguments.output, {{arguments.profile}})) {
    return std::unexpected(*refused);
  }
  std::uint32_t top = 0;
  if (auto failed = parse_into("--top", arguments.top, top)) {
    return std::unexpected(*failed);
  }
  if (top == 0 || top > k_max_top) {
    return std::unexpected(usage_failure(fmt::format("--top: from 1 to {}", k_max_top)));
  }
  auto query = to_query(arguments.filters);
  if (!query) {
    return std::unexpected(query.error());
  }
  auto profile = load_profile(arguments.profile, arguments.input);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  if (!arguments.input.quiet) {
    print_notes(unknown_name_notes(*profile, *query));
  }
  // The profile is moved into the vector, so from here on it is reached only through columns. The
  // plan points into the same element, and the const vector cannot grow and move it. A path such
  // as "runs/a.bin" is labelled "a.bin".
  const std::vector<serve::Capture> captures = {serve::indexed_capture(
      arguments.profile == "-" ? std::string("standard input")
                               : std::filesystem::path(arguments.profile).filename().string(),
      std::move(*profile))};
  const kadu_package::ColumnarProfile& columns = captures.front().profile;
  const TimeBase base = time_base_of(columns, query->shared_clock);
  auto busiest = busiest_tiles(columns, *query);
  if (!busiest) {
    return std::unexpected(busiest.error());
  }
  const serve::ReportPlan plan{
      .capture = &captures.front(),
      .settings = filter_parameters(arguments),
      .top = top,
      .span = kadu_profile::profile_span(columns, base.frame.shared_base, base.frame.crop),
      .busiest_tiles = std::move(*busiest)};
  const std::vector<serve::ReportRequest> requests = serve::report_requests(plan);
  std::vector<serve::ReportAnswer> answers;
  // The first answer other than 200 ends the command, so a page never holds a partial set of
  // answers.
  for (const serve::ReportRequest& request : requests) {
    serve::Response response = serve::respond(captures, request.path, request.parameters);
    if (response.status != 200) {
      return std::unexpected(
          failure(fmt::format("report: {} answered {}: {}", request.key, response.status,
                              kadu_io::message_text(response.body, 512))));
    }
    // The answer keeps a pointer to its request, so requests must outlive answers and must not be
    // resized.
    answers.push_back({&request, std::move(response)});
  }
  auto page = serve::report_page(serve::embedded_files(), answers, plan.settings, plan.top);
  if (!page) {
    return std::unexpected(failure("report: " + page.error()));
  }
  // This comes after the last use of the columns and before any output: if it reports a change,
  // the finished page is dropped.
  if (auto changed = changed_input(columns)) {
    return std::unexpected(*changed);
  }
  return emit(*page, arguments.output);
}

}  // namespace

// The options refer to members of the shared arguments, and the returned callback holds a copy of
// the pointer, which keeps them alive after this function returns.
Command add_report_command(CLI::App& kadu) {
  auto arguments = std::make_shared<ReportArguments>();
  CLI::App* command = kadu.add_subcommand(
      "report",
      "Write one HTML file that shows a capture with no server: the explorer's page "
      "with its answers");
  add_profile_argument(*command, arguments->profile, arguments->input);
  // The count before and after add_sample_filters marks off its options. An option added between
  // the two would be sent to the handlers as a filter.
  const std::size_t before = command->get_options().size();
  add_sample_filters(*command, arguments->filters);
  const auto options = command->get_options();
  arguments->filter_options.assign(options.begin() + static_cast<std::ptrdiff_t>(before),
                                   options.end());
  // Added after the slice is taken, so --top stays out of the filter parameters and travels as
  // plan.top.
  command->add_option("--top", arguments->top, "Groups in each group table")
      ->type_name("N")
      ->capture_default_str();
  add_output_option(*command, arguments->output, true);
  return {command, [arguments] { return run_report(*arguments); }};
}

}  // namespace kadu_tool
