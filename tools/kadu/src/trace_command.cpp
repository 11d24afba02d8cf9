#include "arguments.hpp"
#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "output.hpp"
#include "table.hpp"
#include "trace_selection.hpp"
#include "trace_times.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_io/output_file.hpp>
#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <memory>

namespace kadu_tool {
namespace {

using kadu_package::ColumnarProfile;
using kadu_package::CycleSample;

constexpr std::size_t k_chunk_bytes = std::size_t{1} << 20;
// Every event belongs to this one process: the profile.
constexpr std::uint64_t k_process = 1;

struct TraceArguments {
  std::string profile;
  InputOptions input;
  std::string output;
  std::string clock_hz;
  std::string window;
  std::vector<std::string> tiles;
  CLI::Option* clock_option = nullptr;
  CLI::Option* window_option = nullptr;
};

// Nanoseconds from the origin to `cycles`, rounded to the nearest. Events
// take their start and end from this one function, so a sample that starts
// where the previous one ends shares its timestamp exactly.
std::uint64_t nanoseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  const double rounded = std::round(kadu_profile::cycles_to_ms(cycles, clock_hz) * 1e6);
  // Only a clock of a few hertz takes 2^64 ns; such times saturate.
  constexpr double k_beyond = 18446744073709551616.0;
  return rounded >= k_beyond ? ~std::uint64_t{0} : static_cast<std::uint64_t>(rounded);
}

// The `dur` of an event from `start` to `end` nanoseconds. A viewer ends the
// event at ts + dur, added in doubles, which must be exactly the double the
// next sample's ts reads as: the duration's own three decimals when they add
// up so, else the double chosen to.
void write_duration(kadu_json::JsonWriter& json, std::uint64_t start, std::uint64_t end) {
  const double start_read = microseconds_read(start);
  const double end_read = microseconds_read(end);
  json.key("dur");
  if (start_read + microseconds_read(end - start) == end_read) {
    json.decimal(end - start, 3);
  } else {
    json.real(event_duration(start_read, end_read));
  }
}

// Sample `position` of `chunk` as one complete event, when it lies in
// `window`.
void write_sample(kadu_json::JsonWriter& json, const ColumnarProfile& profile,
                  const kadu_package::SampleChunk& chunk, std::size_t position,
                  std::uint64_t thread, std::uint32_t shared_base, std::uint64_t clock_hz,
                  const CycleWindow& window) {
  // Only the readings place a sample; no crop: every sample keeps its full
  // length on the common time base.
  CycleSample readings;
  readings.start_cycle = chunk.start_cycle[position];
  readings.end_cycle = chunk.end_cycle[position];
  const auto placement = kadu_profile::place_sample(readings, shared_base, 0);
  if (!window.overlaps(placement.offset, placement.sample_duration)) {
    return;
  }
  const std::uint64_t start = nanoseconds(placement.offset, clock_hz);
  const std::uint64_t end = nanoseconds(placement.offset + placement.sample_duration, clock_hz);
  const std::string_view kind = kadu_package::kind_name(chunk.kind[position]);
  const std::string_view kernel = profile.texts[chunk.kernel[position]];
  json.begin_object();
  json.key("name").string(kernel.empty() ? kind : kernel);
  json.key("cat").string(kind);
  json.key("ph").string("X");
  // Trace Event times are microseconds; three decimals keep nanoseconds.
  json.key("ts").decimal(start, 3);
  write_duration(json, start, end);
  json.key("pid").integer(k_process);
  json.key("tid").integer(thread);
  json.key("args").begin_object();
  json.key("kind").string(kind);
  json.key("operation").string(profile.texts[chunk.operation[position]]);
  json.key("kernel").string(kernel);
  json.key("phase").integer(chunk.phase[position]);
  json.key("epoch").integer(chunk.epoch[position]);
  json.key("offset_cycles").integer(placement.offset);
  json.key("cycles").integer(placement.sample_duration);
  json.key("start_cycle").integer(readings.start_cycle);
  json.key("end_cycle").integer(readings.end_cycle);
  json.key("metadata").begin_array();
  const kadu_package::MetadataLists& lists = profile.metadata;
  const std::uint32_t list = chunk.metadata[position];
  for (std::uint64_t entry = lists.begin_of(list); entry < lists.end_of(list); ++entry) {
    json.begin_object();
    json.key("name").string(profile.texts[lists.names[entry]]);
    json.key("value").string(profile.texts[lists.values[entry]]);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  json.end_object();
}

void write_metadata_event(kadu_json::JsonWriter& json, std::string_view name, std::uint64_t thread,
                          std::string_view key, const auto& value) {
  json.begin_object();
  json.key("name").string(name);
  json.key("ph").string("M");
  json.key("pid").integer(k_process);
  json.key("tid").integer(thread);
  json.key("args").begin_object().key(key);
  if constexpr (std::is_convertible_v<decltype(value), std::string_view>) {
    json.string(value);
  } else {
    json.integer(value);
  }
  json.end_object();
  json.end_object();
}

// One track per physical tile, numbered from 1 in tile order: thread 0
// means "no thread" to some viewers, and tile numbers need not be dense. A
// trace of some tiles numbers them as the whole trace does.
std::map<std::uint32_t, std::uint64_t> tile_threads(const ColumnarProfile& profile) {
  std::map<std::uint32_t, std::uint64_t> threads;
  for (const std::uint32_t tile : profile.tiles.physical_tile) {
    threads.emplace(tile, 0);
  }
  std::uint64_t next_thread = 1;
  for (auto& [tile, thread] : threads) {
    thread = next_thread++;
  }
  return threads;
}

// The settings a cut trace was made with, so that it says what it holds.
void write_selection(kadu_json::JsonWriter& json, const TraceArguments& arguments,
                     const TraceSelection& selection) {
  if (arguments.window_option->count() > 0) {
    json.key("window_cycles").begin_object();
    json.key("begin").integer(selection.window.begin);
    if (selection.window.end != CycleWindow{}.end) {
      json.key("end").integer(selection.window.end);
    }
    json.end_object();
  }
  if (!selection.tiles.empty()) {
    json.key("tiles").begin_array();
    for (const std::uint32_t tile : selection.tiles) {
      json.integer(tile);
    }
    json.end_array();
  }
}

Outcome<void> write_trace(const ColumnarProfile& profile, std::uint64_t clock_hz,
                          const TraceArguments& arguments, const TraceSelection& selection) {
  const std::map<std::uint32_t, std::uint64_t> threads = tile_threads(profile);
  for (const std::uint32_t tile : selection.tiles) {
    if (!threads.contains(tile)) {
      return std::unexpected(failure(kadu_io::quoted_path(arguments.profile) + " has no tile " +
                                     std::to_string(tile)));
    }
  }
  const auto selected = [&](std::uint32_t tile) {
    return selection.tiles.empty() || selection.tiles.contains(tile);
  };

  auto file = open_output(arguments.output);
  if (!file) {
    return std::unexpected(file.error());
  }
  std::string out;
  kadu_json::JsonWriter json(out);
  json.begin_object();
  json.key("displayTimeUnit").string("ns");
  json.key("otherData").begin_object();
  json.key("profile").string(arguments.profile);
  json.key("clock_hz").integer(clock_hz);
  write_selection(json, arguments, selection);
  json.end_object();
  json.key("traceEvents").begin_array();
  write_metadata_event(json, "process_name", 0, "name", "kadu profile " + arguments.profile);
  for (const auto& [tile, thread] : threads) {
    if (!selected(tile)) {
      continue;
    }
    write_metadata_event(json, "thread_name", thread, "name", fmt::format("tile {}", tile));
    write_metadata_event(json, "thread_sort_index", thread, "sort_index", thread);
  }
  const std::uint32_t shared_base = kadu_profile::cycle_origin(profile);
  std::expected<void, std::string> written;
  kadu_package::for_each_tile_segment(
      profile, 0, profile.tile_count(), [&](const kadu_package::TileSegment& segment) {
        const std::uint32_t tile = profile.tiles.physical_tile[segment.tile];
        if (!selected(tile)) {
          return;
        }
        const std::uint64_t thread = threads.at(tile);
        for (std::size_t position = segment.begin; position < segment.end && written; ++position) {
          write_sample(json, profile, *segment.chunk, position, thread, shared_base, clock_hz,
                       selection.window);
          if (out.size() >= k_chunk_bytes) {
            written = file->write(out);
            out.clear();
          }
        }
      });
  if (!written) {
    return std::unexpected(failure(written.error()));
  }
  json.end_array();
  json.end_object();
  out += "\n";
  if (auto last = file->write(out); !last) {
    return std::unexpected(failure(last.error()));
  }
  if (auto changed = changed_input(profile)) {
    return std::unexpected(*changed);  // the trace is left uncommitted
  }
  if (auto committed = file->commit(); !committed) {
    return std::unexpected(failure(committed.error()));
  }
  return {};
}

Outcome<TraceSelection> to_selection(const TraceArguments& arguments) {
  TraceSelection selection;
  if (arguments.window_option->count() > 0) {
    auto window = parse_window(arguments.window);
    if (!window) {
      return std::unexpected(window.error());
    }
    selection.window = *window;
  }
  if (auto failed = parse_numbers_into("--tile", arguments.tiles, selection.tiles)) {
    return std::unexpected(*failed);
  }
  return selection;
}

Outcome<void> run_trace(const TraceArguments& arguments) {
  if (auto refused = refuse_output_over_inputs(arguments.output, {{arguments.profile}})) {
    return std::unexpected(*refused);
  }
  auto selection = to_selection(arguments);
  if (!selection) {
    return std::unexpected(selection.error());
  }
  std::uint64_t clock_override = 0;
  if (arguments.clock_option->count() > 0) {
    if (auto failed = parse_into("--clock-hz", arguments.clock_hz, clock_override)) {
      return std::unexpected(*failed);
    }
    if (clock_override == 0) {
      return std::unexpected(usage_failure("--clock-hz: must be above 0"));
    }
  }
  auto profile = load_profile(arguments.profile, arguments.input);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  const std::uint64_t clock_hz = clock_override != 0 ? clock_override : profile->clock_hz;
  if (clock_hz == 0) {
    return std::unexpected(
        failure(kadu_io::quoted_path(arguments.profile) +
                ": clock_hz is 0, so cycles have no duration; give the clock with --clock-hz HZ"));
  }
  return write_trace(*profile, clock_hz, arguments, *selection);
}

}  // namespace

Command add_trace_command(CLI::App& kadu) {
  auto arguments = std::make_shared<TraceArguments>();
  CLI::App* command = kadu.add_subcommand(
      "trace",
      "Write the profile as a Chrome Trace Event timeline (one track per tile) for Perfetto or "
      "chrome://tracing");
  add_profile_argument(*command, arguments->profile, arguments->input);
  add_output_option(*command, arguments->output, true);
  arguments->clock_option =
      command
          ->add_option("--clock-hz", arguments->clock_hz,
                       "Clock in Hz for timestamps (default: the profile's clock_hz)")
          ->type_name("HZ");
  arguments->window_option =
      command
          ->add_option("--window", arguments->window,
                       "Keep only samples that overlap cycles [START, END) from the common origin "
                       "(the events' offset_cycles); START: and :END leave one side open")
          ->type_name("START:END");
  command
      ->add_option("--tile", arguments->tiles,
                   "Keep only the tracks of these physical tiles (repeatable or comma-separated)")
      ->type_name("TILE");
  return {command, [arguments] { return run_trace(*arguments); }};
}

}  // namespace kadu_tool
