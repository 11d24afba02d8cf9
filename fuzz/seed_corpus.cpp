// Writes the fuzzers' seed corpus: the built-in scenarios' reports with the
// queries the scenarios ask of them, the worked examples of exchange role
// accounting, a small synthetic profile under every grouping and order, and
// .kadu capture files of those reports, some split into many chunks, and
// serialised partial results.
// Usage: kadu_fuzz_seed_corpus DIRECTORY (then commit DIRECTORY's files).
#include "fuzz_codec.hpp"
#include "kadu_file/internal/kadu_bytes.hpp"
#include "testing/partial_examples.hpp"
#include "testing/scenario_reports.hpp"

#include <kadu_json/calibration_document.hpp>
#include <kadu_package/testing/columnar_reports.hpp>
#include <kadu_synth/synthetic_profile.hpp>
#include <kadu_wire/partial_codec.hpp>
#include <kadu_wire/query_codec.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kadu_fuzz {
namespace {

namespace fs = std::filesystem;
namespace scenarios = kadu_profile::testing;

// The most bytes scripts/fuzz lets an input have.
constexpr std::size_t k_max_input_bytes = 4096;

// Ends the run with status 1 at the first bad seed, so files written before it stay on disk and
// later ones are not made. Since it never returns, callers go straight on to use the value they
// have just tested, such as `*bytes` after `if (!bytes)`.
[[noreturn]] void fail(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "seed %s %s\n", name.c_str(), why.c_str());
  std::exit(1);
}

// Each seed of each kind reaches the disk through here, so the size limit holds for the whole
// corpus. A file already there under the same name is replaced, which means that names must differ
// within one directory.
void write_file(const fs::path& directory, const std::string& name,
                std::span<const std::byte> bytes) {
  // Checked before anything is created, so a seed that is too large leaves no file behind: 4096
  // bytes pass, 4097 end the run.
  if (bytes.size() > k_max_input_bytes) {
    fail(name, "takes " + std::to_string(bytes.size()) + " bytes, more than a fuzzer input may");
  }
  // Does nothing when the directory exists, so the writers need no set-up step of their own.
  fs::create_directories(directory);
  // Binary mode keeps newline bytes as they are on platforms that would translate them in text
  // mode.
  std::ofstream file(directory / name, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Writes `record`'s bytes, after checking that they decode to it again.
template <typename Record>
void write_seed(const fs::path& directory, const std::string& name, const Record& record) {
  // `Record` needs both directions of the byte form and a comparison, since the check below
  // decodes the bytes and compares the result with the original.
  const std::vector<std::uint8_t> bytes = encode(record);
  // A record that the byte form cannot hold in full would come back different. The fuzzer would
  // then start from another input than the one the seed is named after, so the run stops instead.
  if (decode<Record>(bytes) != record) {
    fail(name, "does not survive its own byte form");
  }
  write_file(directory, name, std::as_bytes(std::span(bytes)));
}

// A step's activities are cut to the most the byte form holds.
ProfileReport small_synthetic_profile() {
  // The generator's seed is fixed, so that running the tool again asks for the same profile and
  // the committed files do not change without cause.
  ProfileReport report =
      kadu_synth::synthetic_profile({.tiles = 4, .samples_per_tile = 12, .seed = 7});
  for (TileProfile& tile : report.tiles) {
    for (CycleSample& sample : tile.samples) {
      std::vector<ProfileExchangeActivity>& activities = sample.step.exchange_activities;
      // Taking the smaller of the two sizes means the resize only ever cuts. A list two entries
      // over the limit loses its last two, and a shorter list is not padded with blank activities.
      activities.resize(std::min(activities.size(), ListLimit<ProfileExchangeActivity>::value));
    }
  }
  return report;
}

// Pairs hand-picked queries with the scenario reports, then runs one synthetic profile through the
// grouping values. Each pair's string becomes the file name, and each input lists its query before
// its report.
void write_query_seeds(const fs::path& directory) {
  Query compute_on_shared_clock;
  compute_on_shared_clock.kind = ProfileStepKind::Compute;
  compute_on_shared_clock.shared_clock = true;
  compute_on_shared_clock.sample_limit = 2;
  Query running_block_one;
  running_block_one.at_offset = 12;
  running_block_one.metadata = {{"block", "1"}};
  running_block_one.sample_limit = 1;
  Query by_block;
  by_block.group_by = GroupBy::Metadata;
  by_block.metadata_key = "block";

  const std::vector<std::pair<std::string, QueryInput>> seeds = {
      {"skewed_entry", {compute_on_shared_clock, scenarios::skewed_entry_report()}},
      {"wrapped_counter", {running_block_one, scenarios::wrapped_counter_report()}},
      {"two_blocks", {by_block, scenarios::two_block_report()}},
      {"parallel_kernel", {Query{}, scenarios::parallel_kernel_report()}},
      {"sequential_repeats", {Query{}, scenarios::sequential_repeats_report()}},
      {"merged_invocations", {Query{}, scenarios::merged_invocations_report()}},
  };
  for (const auto& [name, input] : seeds) {
    write_seed(directory, name, input);
  }
  // Counting from zero and casting relies on the enumerators being contiguous from 0. The
  // remainder keeps the sort order in range when there are fewer orders than groupings: with two
  // orders, grouping 3 would take order 3 % 2 = 1. The metadata key is set on each pass, so the
  // metadata grouping finds one.
  for (unsigned group_by = 0; group_by < k_group_by_values; ++group_by) {
    QueryInput input{Query{}, small_synthetic_profile()};
    input.query.group_by = static_cast<GroupBy>(group_by);
    input.query.sort_by = static_cast<SortBy>(group_by % k_sort_by_values);
    input.query.metadata_key = "block";
    input.query.limit = 3;
    input.query.sample_limit = 5;
    write_seed(directory, "synthetic_" + std::to_string(group_by), input);
  }
}

// A window is written as its length in cycles and then its activities, each a kind with a start
// and an end cycle. Starts count and ends do not, so `send_then_receive` has no cycle in common.
void write_exchange_seeds(const fs::path& directory) {
  using enum ExchangeActivityKind;
  // In `send_overlaps_receive`, 20 cycles hold a send over 0 to 10 and a receive over 5 to 15: 10
  // send, 10 receive, 5 simultaneous and 5 idle, and 10 + 10 - 5 = 15 gives the active cycles.
  // `huge_window` is too long for the column form and for the cycle-by-cycle walk, so it exercises
  // the identities and symmetries alone.
  const std::vector<std::pair<std::string, ExchangeWindow>> seeds = {
      {"empty", {20, {}}},
      {"zero_window", {0, {{Send, 0, 10}}}},
      {"send_overlaps_receive", {20, {{Send, 0, 10}, {Receive, 5, 15}}}},
      {"send_overlaps_send", {10, {{Send, 0, 10}, {Send, 5, 8}}}},
      {"partner_busy_and_send", {6, {{PartnerBusy, 0, 4}, {Send, 2, 6}}}},
      {"send_then_receive", {10, {{Send, 0, 5}, {Receive, 5, 10}}}},
      {"reversed_and_outside", {10, {{Send, 8, 3}, {Receive, 12, 20}, {PartnerBusy, 4, 4}}}},
      {"huge_window", {std::uint64_t{1} << 63, {{Send, 0, 4294967295U}, {Receive, 7, 9}}}},
  };
  for (const auto& [name, window] : seeds) {
    write_seed(directory, name, window);
  }
}

// Covers an empty list of reports, a single report, and lists of two.
void write_calibration_seeds(const fs::path& directory) {
  ProfileReport faster_clock = scenarios::parallel_kernel_report();
  // Only the clock of this copy is set, so the reports of `clocks_differ` match in everything
  // else.
  faster_clock.clock_hz = 1500000000;
  const std::vector<std::pair<std::string, CalibrationInput>> seeds = {
      {"no_reports", {{}, "kadu5", "test-build"}},
      {"merged_invocations", {{scenarios::merged_invocations_report()}, "kadu5", "test-build"}},
      {"clocks_differ",
       {{scenarios::parallel_kernel_report(), faster_clock}, "kadu5", "test-build"}},
      {"synthetic",
       {{small_synthetic_profile(), scenarios::sequential_repeats_report()}, "kadu5", "b"}},
  };
  for (const auto& [name, input] : seeds) {
    write_seed(directory, name, input);
  }
}

// Calibration documents with and without each key's cycles, and an empty one.
void write_calibration_document_seeds(const fs::path& directory) {
  // Unlike the inputs that go through `write_seed`, these seeds are the JSON text itself, because
  // the calibration reader's fuzzer passes its bytes straight to the parser.
  kadu_package::CalibrationDatabase database{.schema_version = 1,
                                             .target = "kadu5",
                                             .build_id = "b",
                                             .clock_hz = 1850000000,
                                             .measurements = {}};
  // One key has a dimension and the other has none, so both shapes of key appear in the documents.
  database.measurements = {
      {.key = {.kernel = "gemm", .dimensions = {{"block", "1"}}},
       .samples = 4,
       .minimum_cycles = 10,
       .median_cycles = 12,
       .p95_cycles = 40,
       .maximum_cycles = 40},
      {.key = {.kernel = "relu", .dimensions = {}},
       .samples = 1,
       .minimum_cycles = 7,
       .median_cycles = 7,
       .p95_cycles = 7,
       .maximum_cycles = 7},
  };
  // These value and count pairs must agree with the measurements above. For `gemm` they spell out
  // 10, 12, 12, 40: four samples, minimum 10, median 12, and 40 as both the 95th percentile and
  // the maximum. Keys are copied from the measurements so that the two lists match entry for
  // entry.
  const std::vector<kadu_package::CalibrationCycles> cycles = {
      {.key = database.measurements[0].key, .cycles = {{10, 1}, {12, 2}, {40, 1}}},
      {.key = database.measurements[1].key, .cycles = {{7, 1}}}};
  // The span covers the string's characters without its terminating null, so the file holds the
  // document and nothing after it.
  const auto write_text = [&directory](const std::string& name, const std::string& text) {
    write_file(directory, name, std::as_bytes(std::span(text)));
  };
  write_text("with_cycles.json", kadu_json::render_json(database, cycles));
  write_text("without_cycles.json", kadu_json::render_json(database));
  write_text("empty.json", kadu_json::render_json(kadu_package::CalibrationDatabase{}));
}

// Whole captures, each opening to the report it came from; small chunks
// (two samples or six activities) split tiles, so that a range of tiles
// cuts chunks.
void write_kadu_seeds(const fs::path& directory) {
  // The synthetic report of 3 tiles with 8 samples each has 24 samples, so at two per chunk it
  // needs at least 12 chunks.
  const kadu_package::ChunkBounds small_chunks{.samples = 2, .max_values = 6};
  const std::vector<std::pair<std::string, ProfileReport>> reports = {
      {"empty", ProfileReport{.clock_hz = 1000000000, .tiles = {}}},
      {"skewed_entry", scenarios::skewed_entry_report()},
      {"wrapped_counter", scenarios::wrapped_counter_report()},
      {"two_blocks", scenarios::two_block_report()},
      {"merged_invocations", scenarios::merged_invocations_report()},
      {"synthetic", kadu_synth::synthetic_profile({.tiles = 3, .samples_per_tile = 8, .seed = 7})},
      {"random", kadu_package::testing::random_report(5)},
  };
  for (const auto& [name, report] : reports) {
    std::vector<std::byte> whole;  // a split capture like it adds nothing
    // The unsplit form has to come first: its bytes are kept in `whole` at the end of that pass,
    // and the split pass compares against them.
    for (const bool split : {false, true}) {
      const ColumnarProfile profile =
          split ? kadu_package::testing::columnar_with_bounds(report, small_chunks)
                : kadu_package::to_columnar(report);
      // Serves both as the file's base name and as the name in error messages.
      const std::string seed = name + (split ? "_split" : "");
      const auto bytes = kadu_json::internal::kadu_file_bytes(profile, seed);
      if (!bytes) {
        fail(seed, "cannot be written: " + bytes.error());
      }
      // Reads the bytes back before they are saved, so a capture that fails to open, or that loses
      // something in the chunking, ends the run without leaving its file.
      const auto opened = kadu_json::internal::open_kadu_bytes(*bytes, seed);
      if (!opened || kadu_package::to_report(*opened) != report) {
        fail(seed, "does not open to the report it was written from");
      }
      // Where the bounds cut nothing, both passes can give the same bytes, and no `_split` file is
      // written for that report.
      if (split && *bytes == whole) {
        continue;
      }
      write_file(directory, seed + ".kadu", *bytes);
      whole = *bytes;
    }
  }
}

// Hand-built partials of both kinds, with every field set, small random
// ones, and the engine's of a scenario, split in two.
void write_partial_seeds(const fs::path& directory) {
  const kadu_profile::ProfileReport report = scenarios::two_block_report();
  kadu_profile::Query query;
  query.sample_limit = 3;
  // The frame is worked out once from the whole report and given to both halves, so that their
  // offsets refer to the same time base.
  const kadu_profile::TimeFrame frame = kadu_profile::query_time_frame(report, query);
  // Rounds down, so the second part takes the odd tile: 5 tiles split into 0 to 2 and 2 to 5, ends
  // excluded. The ranges meet at `half`, which puts each tile in exactly one partial.
  const std::size_t half = report.tiles.size() / 2;
  write_file(directory, "two_blocks_first.partial",
             kadu_wire::encode_partial(kadu_profile::query_partial(report, query, frame, 0, half)));
  write_file(directory, "two_blocks_last.partial",
             kadu_wire::encode_partial(
                 kadu_profile::query_partial(report, query, frame, half, report.tiles.size())));
  write_file(directory, "two_blocks_calibration.partial",
             kadu_wire::encode_partial(kadu_profile::calibration_partial(report)));
  write_file(directory, "query.partial",
             kadu_wire::encode_partial(scenarios::example_query_partial()));
  write_file(directory, "empty_query.partial",
             kadu_wire::encode_partial(kadu_profile::QueryPartial{}));
  // Holds an encoded query by itself, taken from the example partial, and not a partial result.
  write_file(directory, "every_setting.query",
             kadu_wire::encode_query(scenarios::example_query_partial().query));
  write_file(directory, "calibration.partial",
             kadu_wire::encode_partial(scenarios::example_calibration_partial()));
  // The loop's seed is part of the name, which gives `random_query_0` to `random_query_2`.
  for (std::uint64_t seed = 0; seed < 3; ++seed) {
    write_file(directory, "random_query_" + std::to_string(seed) + ".partial",
               kadu_wire::encode_partial(scenarios::random_query_partial(seed, 2)));
  }
  write_file(directory, "random_calibration.partial",
             kadu_wire::encode_partial(scenarios::random_calibration_partial(2)));
}

}  // namespace
}  // namespace kadu_fuzz

// Exits with 2 on wrong usage before touching the disk, with 1 through `fail`, and with 0 once the
// writers have all finished.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // Each writer fills its own subdirectory, named like the fuzzer it feeds: `fuzz_query.cpp` goes
  // with `query`. The same seed name can therefore be used under several of them.
  kadu_fuzz::write_query_seeds(root / "query");
  kadu_fuzz::write_exchange_seeds(root / "exchange_role_cycles");
  kadu_fuzz::write_calibration_seeds(root / "calibrate_profiles");
  kadu_fuzz::write_kadu_seeds(root / "open_kadu");
  kadu_fuzz::write_partial_seeds(root / "decode_partial");
  kadu_fuzz::write_calibration_document_seeds(root / "read_calibration");
  return 0;
}
