/*
 * Builds a two-tile profile in memory and checks the library's time base and query against figures
 * worked out by hand; the exit code is 0 only when both agree.
 */
#include <kadu_profile/kadu_profile.hpp>

#include <cstdio>

int main() {
  using namespace kadu_profile;
  ProfileReport report{.clock_hz = 1000000000, .tiles = {}};
  report.tiles.push_back({0,
                          {{.step = {.kind = ProfileStepKind::Compute, .kernel = "gemm"},
                            .start_cycle = 100,
                            .end_cycle = 130}}});
  report.tiles.push_back({1,
                          {{.step = {.kind = ProfileStepKind::Compute, .kernel = "gemm"},
                            .start_cycle = 110,
                            .end_cycle = 150}}});

  // The earliest start is 100 and tile 1 enters at 110, so the crop is 10. Tile 1's sample is then
  // placed at 110 - 100 - 10 = 0 and ends at 40, which is also the span.
  const std::uint32_t base = cycle_origin(report);
  const std::uint64_t crop = initial_sample_entry_span(report, base);
  const auto [offset, length] = place_sample(report.tiles[1].samples[0], base, crop);
  const std::uint64_t span = profile_span(report, base, crop);
  const bool time_base_ok = base == 100 && crop == 10 && offset == 0 && length == 40 &&
                            span == 40 && duration(report.tiles[0].samples[0]) == 30 &&
                            cycles_to_ms(span, report.clock_hz) == 40.0 / 1e6;

  // The raw durations add up to 30 + 40 = 70; the expected work is ten cycles lower, the size of
  // the crop.
  const QueryReport result = query(report, Query{});
  const bool query_ok = result.groups.size() == 1 && result.groups[0].name == "gemm" &&
                        result.groups[0].phase_cycles == 40 && result.groups[0].work_cycles == 60;
  std::printf("time base %s, query %s\n", time_base_ok ? "ok" : "WRONG", query_ok ? "ok" : "WRONG");
  return time_base_ok && query_ok ? 0 : 1;
}
