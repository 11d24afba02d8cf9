/*
 * Turns a loaded profile into Trace Event JSON in two passes over the selected samples. The first
 * pass counts what is written and left out, because the header that gives the counts comes before
 * the events; the second writes the events through a buffer that goes to the file in chunks. Both
 * passes place a sample with the same function, time base and window, so the counts match the
 * events. The window, tile and clock arguments are parsed before the profile is loaded, and the
 * output is committed only after the last write and a check for a changed input.
 */
#include "arguments.hpp"
#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "names.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "table.hpp"
#include "time_base.hpp"
#include "trace_selection.hpp"
#include "trace_times.hpp"

#include <kadu_io/message_text.hpp>
#include <kadu_io/output_file.hpp>
#include <kadu_json/json_writer.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <fmt/format.h>

#include <map>
#include <memory>

namespace kadu_tool {
namespace {

using kadu_package::ColumnarProfile;

// Buffered JSON goes to the file once it reaches 1 MiB, so the buffer does not grow with the
// length of the trace.
constexpr std::size_t k_chunk_bytes = std::size_t{1} << 20;
// Every event belongs to this one process: the profile.
constexpr std::uint64_t k_process = 1;

// Option values as given on the command line. The clock, window and tiles stay text until
// run_trace and to_selection parse them, so that a bad number comes back as an ordinary failure.
struct TraceArguments {
  std::string profile;
  InputOptions input;
  std::string output;
  std::string clock_hz;
  std::string window;
  std::vector<std::string> tiles;
  bool shared_clock = false;
  std::string args = "work";
  // Both pointers are set while the command is built and must be set before a run: their count()
  // tells an option that was given from one that was not, whatever its text.
  CLI::Option* clock_option = nullptr;
  CLI::Option* window_option = nullptr;
};

// Where a sample of a selected tile goes: into the trace, or left out, and
// why. A trace shows what a query on the same time base sees: a sample with
// no length there (all of it within the cropped entry span, or none to begin
// with) is left out, as the query leaves it out.
enum class Fate { Written, OutsideWindow, WithinCrop, NoLength };

struct PlacedSample {
  kadu_profile::SamplePlacement placement;
  Fate fate = Fate::Written;
};

// The first check that applies decides the fate: window, then no length, then crop. So a sample
// outside the window is not counted as cropped, and one that was empty to begin with is not blamed
// on the crop.
PlacedSample place(const kadu_package::SampleChunk& chunk, std::size_t position,
                   const TimeBase& base, const CycleWindow& window) {
  const std::uint32_t start = chunk.start_cycle[position];
  const std::uint32_t end = chunk.end_cycle[position];
  const auto placement =
      kadu_profile::place_sample(start, end, base.frame.shared_base, base.frame.crop);
  // The window is tested on the cropped placement. With a window of [100, 200), a sample at offset
  // 90 lasting 10 cycles ends at 100 and is outside; one lasting 11 overlaps by a cycle and is
  // written whole, not clipped to the window.
  if (!window.overlaps(placement.offset, placement.sample_duration)) {
    return {placement, Fate::OutsideWindow};
  }
  // The raw readings tell two kinds of zero apart: a duration of 0 here was there from the start,
  // while a zero that appears only in the placement is the work of the crop.
  if (kadu_profile::duration(start, end) == 0) {
    return {placement, Fate::NoLength};
  }
  if (placement.sample_duration == 0) {
    return {placement, Fate::WithinCrop};
  }
  return {placement, Fate::Written};
}

// How many samples of the selection a trace writes and leaves out: counted
// before writing, since the trace says so in its header.
struct TraceCensus {
  // Feeds the size warning only; the header reports the two counts below.
  std::uint64_t written = 0;
  std::uint64_t within_crop = 0;
  std::uint64_t no_length = 0;
};

// Sample `position` of `chunk`, numbered `number` in capture order, as one
// complete event at `placement` on the trace's time base.
void write_sample(kadu_json::JsonWriter& json, const ColumnarProfile& profile,
                  const kadu_package::SampleChunk& chunk, std::size_t position,
                  std::uint64_t number, std::uint64_t thread,
                  const kadu_profile::SamplePlacement& placement, const TraceClock& clock,
                  TraceArgs args) {
  // Each end is rounded to the grid and the length is their difference; the length is not rounded
  // by itself. At 800 kHz a step is 1 microsecond and a cycle is 1.25 steps: a sample from cycle 1
  // to cycle 2 runs from step 1 to step 3 and lasts 2, where one cycle rounded alone would give 1
  // and leave a gap before the next sample.
  const std::uint64_t start = clock.steps(placement.offset);
  const std::uint64_t end = clock.steps(placement.offset + placement.sample_duration);
  const std::string_view kind = kadu_package::kind_name(chunk.kind[position]);
  const std::string_view kernel = profile.texts[chunk.kernel[position]];
  json.begin_object();
  // A sample without a kernel takes its kind as the event's name, so that no event is nameless for
  // want of a kernel; args still carry the empty kernel text.
  json.key("name").string(kernel.empty() ? kind : kernel);
  json.key("cat").string(kind);
  json.key("ph").string("X");
  // Both ends on the grid, so ts + dur is the next sample's ts in any order
  // of double arithmetic a viewer uses.
  json.key("ts").real(clock.microseconds(start));
  json.key("dur").real(clock.microseconds(end - start));
  json.key("pid").integer(k_process);
  json.key("tid").integer(thread);
  json.key("args").begin_object();
  json.key("kind").string(kind);
  json.key("kernel").string(kernel);
  if (args == TraceArgs::Sample) {
    json.key("operation").string(profile.texts[chunk.operation[position]]);
    json.key("phase").integer(chunk.phase[position]);
    json.key("epoch").integer(chunk.epoch[position]);
    json.key("sample").integer(number);
    // Exact cycles on the time base, where ts and dur are rounded to the grid. The start_cycle and
    // end_cycle below are the raw readings, before any crop.
    json.key("offset_cycles").integer(placement.offset);
    json.key("cycles").integer(placement.sample_duration);
    json.key("start_cycle").integer(chunk.start_cycle[position]);
    json.key("end_cycle").integer(chunk.end_cycle[position]);
    json.key("metadata").begin_array();
    const kadu_package::MetadataLists& lists = profile.metadata;
    // A sample holds the index of a metadata list, and the list is a half-open range of entries in
    // two parallel arrays of text indexes. An empty range still gives an empty array, so the key
    // is there for every sample written this way.
    const std::uint32_t list = chunk.metadata[position];
    for (std::uint64_t entry = lists.begin_of(list); entry < lists.end_of(list); ++entry) {
      json.begin_object();
      json.key("name").string(profile.texts[lists.names[entry]]);
      json.key("value").string(profile.texts[lists.values[entry]]);
      json.end_object();
    }
    json.end_array();
  }
  json.end_object();
  json.end_object();
}

// Writes an event of phase M, which describes a track or the process and shows no work. Its args
// hold the one pair of key and value.
void write_metadata_event(kadu_json::JsonWriter& json, std::string_view name, std::uint64_t thread,
                          std::string_view key, const auto& value) {
  json.begin_object();
  json.key("name").string(name);
  json.key("ph").string("M");
  json.key("pid").integer(k_process);
  json.key("tid").integer(thread);
  json.key("args").begin_object().key(key);
  // Decided at compile time from the type of value: anything that converts to a string view is
  // written as a string, the rest must be integers, as the sort index is.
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
    // The map drops repeated tiles and sorts the rest, so threads can be numbered only once all
    // tiles are in. Tiles 7, 3 and 7 end with thread 1 for tile 3 and thread 2 for tile 7.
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
    // An open end is the default, the largest 64-bit value, and is left out instead of being
    // written as a bound: "100:" gives begin 100 and no end, ":200" gives begin 0 and end 200.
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

// Calls `visit(segment, position, number)` for every sample of the selected
// tiles, `number` counting every sample of the capture in capture order.
template <class Visit>
void for_each_selected_sample(const ColumnarProfile& profile, const TraceSelection& selection,
                              Visit&& visit) {
  std::uint64_t number = 0;
  kadu_package::for_each_tile_segment(
      profile, 0, profile.tile_count(), [&](const kadu_package::TileSegment& segment) {
        // The segment holds an index into the profile's tiles, while the selection holds physical
        // tile numbers, so the index has to be translated before the lookup.
        const std::uint32_t tile = profile.tiles.physical_tile[segment.tile];
        if (!selection.tiles.empty() && !selection.tiles.contains(tile)) {
          // Samples of skipped tiles still count, so a sample has the same number in a trace of
          // some tiles as in the whole one. A skipped segment over positions 10 to 15 moves the
          // number on by 5.
          number += segment.end - segment.begin;
          return;
        }
        for (std::size_t position = segment.begin; position < segment.end; ++position) {
          visit(segment, position, number++);
        }
      });
}

TraceCensus take_census(const ColumnarProfile& profile, const TraceSelection& selection,
                        const TimeBase& base) {
  TraceCensus census;
  for_each_selected_sample(profile, selection,
                           [&](const kadu_package::TileSegment& segment, std::size_t position,
                               std::uint64_t /*number*/) {
                             switch (place(*segment.chunk, position, base, selection.window).fate) {
                               case Fate::Written:
                                 ++census.written;
                                 break;
                               case Fate::WithinCrop:
                                 ++census.within_crop;
                                 break;
                               case Fate::NoLength:
                                 ++census.no_length;
                                 break;
                               // Counted nowhere: the header gives the window itself instead.
                               case Fate::OutsideWindow:
                                 break;
                             }
                           });
  return census;
}

// Says on standard error, once the trace is in place, how many samples
// the crop left out and how to keep them.
void note_left_out(const TimeBase& base, const TraceCensus& census) {
  // Samples that had no length to begin with get no note here, as the shared clock would not bring
  // them back; the header counts them.
  if (census.within_crop > 0) {
    print_notes({fmt::format(
        "left out {} {} within the entry span ({} cycles cropped from the "
        "time base, as query crops them); --shared-clock keeps them",
        census.within_crop, census.within_crop == 1 ? "sample" : "samples", base.frame.crop)});
  }
}

void write_header(kadu_json::JsonWriter& json, std::uint64_t clock_hz, const TraceClock& clock,
                  const TraceArguments& arguments, const TraceSelection& selection,
                  const TimeBase& base, const TraceCensus& census) {
  json.key("displayTimeUnit").string("ns");
  json.key("otherData").begin_object();
  json.key("profile").string(arguments.profile);
  // The clock in effect: the one given with --clock-hz if there was one, otherwise the profile's.
  json.key("clock_hz").integer(clock_hz);
  write_time_base(json, base);
  // The length of one grid step, which tells a reader how exact the times are: a ts lies at most
  // half a step from its true time.
  json.key("time_step_microseconds").real(clock.microseconds(1));
  json.key("args").string(arguments.args);
  write_selection(json, arguments, selection);
  json.key("left_out").begin_object();
  json.key("within_entry_span").integer(census.within_crop);
  json.key("no_length").integer(census.no_length);
  json.end_object();
  json.end_object();
}

Outcome<void> write_trace(const ColumnarProfile& profile, std::uint64_t clock_hz,
                          const TraceArguments& arguments, const TraceSelection& selection) {
  const std::map<std::uint32_t, std::uint64_t> threads = tile_threads(profile);
  // Tile numbers can be checked only against a loaded profile. This comes before the output is
  // opened, and since the set is sorted, the smallest unknown tile is the one named.
  for (const std::uint32_t tile : selection.tiles) {
    if (!threads.contains(tile)) {
      return std::unexpected(failure(kadu_io::quoted_path(arguments.profile) + " has no tile " +
                                     std::to_string(tile)));
    }
  }
  const TimeBase base = time_base_of(profile, arguments.shared_clock);
  const TraceClock clock(clock_hz);
  // The option accepts only the names in this table and its default is one of them, so the lookup
  // has a match.
  const TraceArgs args = value_of(k_trace_args_names, arguments.args);
  const TraceCensus census = take_census(profile, selection, base);
  // A large trace is only warned about; the writing goes on.
  if (auto warning = size_warning(arguments.output, census.written, args)) {
    fmt::print(stderr, "kadu: {}\n", *warning);
  }

  auto file = open_output(arguments.output);
  if (!file) {
    return std::unexpected(file.error());
  }
  // The writer puts its text into this string, which must outlive it and is emptied after each
  // chunk.
  std::string out;
  kadu_json::JsonWriter json(out);
  json.begin_object();
  write_header(json, clock_hz, clock, arguments, selection, base, census);
  json.key("traceEvents").begin_array();
  write_metadata_event(json, "process_name", 0, "name", "kadu profile " + arguments.profile);
  for (const auto& [tile, thread] : threads) {
    // Tiles left out get no track, yet the others keep the thread numbers they have in a whole
    // trace.
    if (!selection.tiles.empty() && !selection.tiles.contains(tile)) {
      continue;
    }
    write_metadata_event(json, "thread_name", thread, "name", fmt::format("tile {}", tile));
    // The thread number follows tile order, so it serves as the sort index too. Sorted by name,
    // "tile 10" would come before "tile 2".
    write_metadata_event(json, "thread_sort_index", thread, "sort_index", thread);
  }
  // A whole capture's trace takes tens of seconds: show the bytes written.
  Progress progress(is_standard_output(arguments.output) ? std::string("standard output")
                                                         : kadu_io::path_text(arguments.output),
                    arguments.input.quiet);
  std::uint64_t bytes_written = 0;
  // Starts as success and keeps the first failed write. The visitor has no way to stop the walk,
  // so after a failure it returns early for the remaining samples and the error is reported once
  // the walk ends.
  std::expected<void, std::string> written;
  for_each_selected_sample(
      profile, selection,
      [&](const kadu_package::TileSegment& segment, std::size_t position, std::uint64_t number) {
        const PlacedSample placed = place(*segment.chunk, position, base, selection.window);
        if (!written || placed.fate != Fate::Written) {
          return;
        }
        const std::uint64_t thread = threads.at(profile.tiles.physical_tile[segment.tile]);
        write_sample(json, profile, *segment.chunk, position, number, thread, placed.placement,
                     clock, args);
        // Tested after a whole event, so a chunk may exceed the limit by part of one event.
        if (out.size() >= k_chunk_bytes) {
          written = file->write(out);
          bytes_written += out.size();
          progress.update("writing", bytes_written, 0);
          out.clear();
        }
      });
  if (!written) {
    return std::unexpected(failure(written.error()));
  }
  json.end_array();
  json.end_object();
  out += "\n";
  // Writes what the last chunk left over and the closing brackets; for a trace that never filled a
  // chunk this is the whole document.
  if (auto last = file->write(out); !last) {
    return std::unexpected(failure(last.error()));
  }
  // This has to follow the last read of a sample: an input that changes during the walk would slip
  // past an earlier check.
  if (auto changed = changed_input(profile)) {
    return std::unexpected(*changed);  // the trace is left uncommitted
  }
  if (auto committed = file->commit(); !committed) {
    return std::unexpected(failure(committed.error()));
  }
  if (!arguments.input.quiet) {
    note_left_out(base, census);
  }
  return {};
}

// Without the options the selection stays at its defaults, a window open on both sides and an
// empty tile set, which keep every tile and cut nothing by time.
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
  // Comes before the load and before the output is opened, so a run whose output would replace its
  // own profile ends with both untouched.
  if (auto refused = refuse_output_over_inputs(arguments.output, {{arguments.profile}})) {
    return std::unexpected(*refused);
  }
  auto selection = to_selection(arguments);
  if (!selection) {
    return std::unexpected(selection.error());
  }
  // 0 means that no clock was given. It cannot be mistaken for a given value, since an explicit 0
  // is refused below.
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
  // TraceClock divides by the clock and requires it to be above 0, so a profile without one stops
  // here unless the option supplied it.
  if (clock_hz == 0) {
    return std::unexpected(
        failure(kadu_io::quoted_path(arguments.profile) +
                ": clock_hz is 0, so cycles have no duration; give the clock with --clock-hz HZ"));
  }
  return write_trace(*profile, clock_hz, arguments, *selection);
}

}  // namespace

Command add_trace_command(CLI::App& kadu) {
  // CLI11 keeps references to the bound fields and fills them while parsing, after this function
  // has returned. The returned callback shares ownership, so the fields live as long as the
  // Command does.
  auto arguments = std::make_shared<TraceArguments>();
  CLI::App* command = kadu.add_subcommand(
      "trace",
      "Write the profile as a Chrome Trace Event timeline (one track per tile) for Perfetto, "
      "speedscope or chrome://tracing; a name ending in .gz is written gzip-compressed");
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
                       "Keep only samples that overlap cycles [START, END) of the time base (the "
                       "offsets query lists); START: and :END leave one side open")
          ->type_name("START:END");
  add_shared_clock_flag(*command, arguments->shared_clock);
  command
      ->add_option("--args", arguments->args,
                   "What each event's args hold: work (kind and kernel, so that viewers group "
                   "equal work) or sample (every field of the sample)")
      ->capture_default_str()
      ->check(one_of(names_of(k_trace_args_names)));
  command
      ->add_option("--tile", arguments->tiles,
                   "Keep only the tracks of these physical tiles (repeatable or comma-separated)")
      ->type_name("TILE");
  return {command, [arguments] { return run_trace(*arguments); }};
}

}  // namespace kadu_tool
