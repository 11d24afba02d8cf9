// Writes the fuzzers' seed corpus: the built-in scenarios' reports with the
// queries the scenarios ask of them, the worked examples of exchange role
// accounting, and a small synthetic profile under every grouping and order.
// Usage: kadu_fuzz_seed_corpus DIRECTORY (then commit DIRECTORY's files).
#include "fuzz_codec.hpp"
#include "testing/scenario_reports.hpp"

#include <kadu_synth/synthetic_profile.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kadu_fuzz {
namespace {

namespace fs = std::filesystem;
namespace scenarios = kadu_profile::testing;

// Writes `record`'s bytes, after checking that they decode to it again.
template <typename Record>
void write_seed(const fs::path& directory, const std::string& name, const Record& record) {
  const std::vector<std::uint8_t> bytes = encode(record);
  if (decode<Record>(bytes) != record) {
    std::fprintf(stderr, "seed %s does not survive its own byte form\n", name.c_str());
    std::exit(1);
  }
  fs::create_directories(directory);
  std::ofstream file(directory / name, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A step's activities are cut to the most the byte form holds.
ProfileReport small_synthetic_profile() {
  ProfileReport report =
      kadu_synth::synthetic_profile({.tiles = 4, .samples_per_tile = 12, .seed = 7});
  for (TileProfile& tile : report.tiles) {
    for (CycleSample& sample : tile.samples) {
      std::vector<ProfileExchangeActivity>& activities = sample.step.exchange_activities;
      activities.resize(std::min(activities.size(), ListLimit<ProfileExchangeActivity>::value));
    }
  }
  return report;
}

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

void write_exchange_seeds(const fs::path& directory) {
  using enum ExchangeActivityKind;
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

void write_calibration_seeds(const fs::path& directory) {
  ProfileReport faster_clock = scenarios::parallel_kernel_report();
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

}  // namespace
}  // namespace kadu_fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  kadu_fuzz::write_query_seeds(root / "query");
  kadu_fuzz::write_exchange_seeds(root / "exchange_role_cycles");
  kadu_fuzz::write_calibration_seeds(root / "calibrate_profiles");
  return 0;
}
