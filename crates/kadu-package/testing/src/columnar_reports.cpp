/*
 * Draws test reports from a seed and turns reports into columns under given chunk bounds. One
 * generator feeds every draw in turn, so a seed repeats its report, while adding, removing or
 * reordering a draw changes what existing seeds give from there on.
 */
#include "kadu_package/testing/columnar_reports.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace kadu_package::testing {
namespace {

// Texts that must survive byte for byte: empty, repeated, not UTF-8.
constexpr std::array<std::string_view, 6> k_texts = {"",         "add",   "op/add",
                                                     "\xFF\x80", "block", "add"};

}  // namespace

ProfileReport random_report(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  // Gives 0 to bound - 1, so the bound must not be 0. A plain remainder yields the same values
  // with every standard library, which std::uniform_int_distribution does not promise.
  const auto below = [&random](std::uint64_t bound) { return random() % bound; };
  ProfileReport report{.clock_hz = below(3) * 1'000'000'000, .tiles = {}};
  const std::uint64_t tiles = below(6);
  for (std::uint64_t tile = 0; tile < tiles; ++tile) {
    TileProfile profile{.physical_tile = static_cast<std::uint32_t>(below(3)), .samples = {}};
    // About a third of the tiles are made empty outright; the others draw 0 to 11, so they can
    // come out empty too.
    const std::uint64_t samples = below(3) == 0 ? 0 : below(12);
    for (std::uint64_t index = 0; index < samples; ++index) {
      CycleSample drawn;
      ProfileStep& step = drawn.step;
      step.local_index = static_cast<std::uint32_t>(random());
      step.phase = static_cast<std::uint32_t>(below(4));
      step.epoch = static_cast<std::uint32_t>(below(2));
      step.kind = static_cast<ProfileStepKind>(below(4));
      step.kernel = k_texts[below(k_texts.size())];
      step.operation = k_texts[below(k_texts.size())];
      for (std::uint64_t entry = below(4); entry > 0; --entry) {
        // Braces evaluate left to right, which fixes the name's draw before the value's. Values
        // come from the first three texts only.
        step.metadata.push_back(
            {std::string(k_texts[below(k_texts.size())]), std::string(k_texts[below(3)])});
      }
      for (std::uint64_t activity = below(3); activity > 0; --activity) {
        step.exchange_activities.push_back({static_cast<ExchangeActivityKind>(below(3)),
                                            static_cast<std::uint32_t>(random()),
                                            static_cast<std::uint32_t>(random())});
      }
      step.exchange_event_cycles = static_cast<std::uint32_t>(random());
      // Start and end are drawn independently, so the end may lie below the start.
      drawn.start_cycle = static_cast<std::uint32_t>(random());
      drawn.end_cycle = static_cast<std::uint32_t>(random());
      profile.samples.push_back(std::move(drawn));
    }
    report.tiles.push_back(std::move(profile));
  }
  return report;
}

ColumnarProfile columnar_with_bounds(const ProfileReport& report, ChunkBounds bounds) {
  return to_columnar(report, bounds);
}

}  // namespace kadu_package::testing
