/*
 * Builds small reports for tests from a few arguments. A sample's phase also supplies its local
 * index, operation text and metadata value, so samples of one phase share those texts; report_of
 * then gathers lists of samples into tiles numbered by position.
 */
#include "kadu_package/testing/sample_builder.hpp"

#include <string>
#include <utility>

namespace kadu_package::testing {

CycleSample sample(std::uint32_t phase, ProfileStepKind kind, std::string_view kernel,
                   std::uint32_t start, std::uint32_t end) {
  const std::string number = std::to_string(phase);
  return CycleSample{
      .step =
          ProfileStep{
              .local_index = phase,
              .phase = phase,
              .epoch = 0,
              .operation = "operation " + number,
              .kind = kind,
              .kernel = std::string(kernel),
              .metadata = {ProfileMetadata{"block", number}},
              .exchange_activities = {},
              .exchange_event_cycles = 0,
          },
      .start_cycle = start,
      .end_cycle = end,
  };
}

CycleSample with_metadata(std::vector<ProfileMetadata> metadata) {
  // The arguments are fixed, so two results differ only in the metadata passed in.
  CycleSample built = sample(2, ProfileStepKind::Compute, "add", 0, 10);
  built.step.metadata = std::move(metadata);
  return built;
}

ProfileReport report_of(std::vector<std::vector<CycleSample>> tiles, std::uint64_t clock_hz) {
  ProfileReport report{.clock_hz = clock_hz, .tiles = {}};
  report.tiles.reserve(tiles.size());
  for (std::vector<CycleSample>& samples : tiles) {
    // Tile counts in tests stay far below 2^32.
    const auto physical_tile = static_cast<std::uint32_t>(report.tiles.size());
    // The number was read before this push, so the first list becomes tile 0; an empty list still
    // makes a tile.
    report.tiles.push_back({physical_tile, std::move(samples)});
  }
  return report;
}

}  // namespace kadu_package::testing
