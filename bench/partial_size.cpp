// The size of serialised partial results against the capture they come from,
// and the time to read a capture's outline. Writes kadu_synth's capture of
// 1 472 tiles as a .kadu file in the system's temporary folder, reads its
// outline, then serialises the partials of `ranges` tile ranges of equal
// sample counts and of the whole capture, for every grouping; then the worst
// case, a group whose every member has its own duration, phase and interval.
//   kadu_partial_size [samples-per-tile (6800)] [ranges (8)]
#include "profiles.hpp"

#include <kadu_json/kadu_file.hpp>
#include <kadu_profile/kadu_profile.hpp>
#include <kadu_wire/partial_codec.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kadu_profile::GroupBy;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Where each of `ranges` ranges of about equal sample counts starts, and the
// end: range r starts at the first tile whose first sample is at or past
// r / ranges of the samples.
std::vector<std::size_t> range_starts(const std::vector<std::uint64_t>& offsets,
                                      std::size_t ranges) {
  std::vector<std::size_t> starts;
  for (std::size_t range = 0; range <= ranges; ++range) {
    const std::uint64_t sample = offsets.back() * range / ranges;
    starts.push_back(
        static_cast<std::size_t>(std::ranges::lower_bound(offsets, sample) - offsets.begin()));
  }
  starts.back() = offsets.size() - 1;
  return starts;
}

const char* name_of(GroupBy group_by) {
  constexpr const char* k_names[] = {"kind", "kernel", "operation", "phase", "tile", "metadata"};
  return k_names[static_cast<int>(group_by)];
}

// One group of `members` members, each with a duration, phase and interval
// of its own, on 1 472 tiles: the most a member can cost.
kadu_profile::QueryPartial worst_case(std::uint64_t members) {
  kadu_profile::PartialGroup group;
  group.name = "gemm";
  for (std::uint64_t member = 0; member < members; ++member) {
    const auto cycles = static_cast<std::uint32_t>(1 + member * 7);
    group.durations.push_back({cycles, 1});
    group.phases.push_back(member << 32 | (member % 3));
    const std::uint64_t start = member * 20'000'000 + member % 977;
    group.intervals.emplace_back(start, start + cycles);
    group.work_cycles += cycles;
  }
  for (std::uint32_t tile = 0; tile < 1472; ++tile) {
    group.tiles.push_back(tile);
  }
  group.first_offset = group.intervals.front().first;
  group.last_offset = group.intervals.back().second;
  kadu_profile::QueryPartial partial;
  partial.capture_tiles = 1472;
  partial.end_tile = 1472;
  partial.sample_count = members;
  partial.matched_sample_count = members;
  partial.groups.push_back(std::move(group));
  return partial;
}

}  // namespace

int main(int argc, char** argv) {
  const auto samples_per_tile = static_cast<std::uint32_t>(argc > 1 ? std::atoi(argv[1]) : 6800);
  const auto ranges = static_cast<std::size_t>(argc > 2 ? std::atoi(argv[2]) : 8);
  const fs::path path =
      fs::temp_directory_path() / ("kadu_partial_size_" + std::to_string(::getpid()) + ".kadu");
  {
    const auto written =
        kadu_json::write_kadu_file(kadu_bench::columnar_profile(samples_per_tile), path);
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
  }
  const double capture_bytes = static_cast<double>(fs::file_size(path));
  // The least of five reads, and the first (each maps the file anew).
  Clock::time_point start = Clock::now();
  auto outline = kadu_json::read_kadu_outline(path);
  double first_outline_ms = milliseconds_since(start);
  double outline_ms = first_outline_ms;
  for (int read = 1; read < 5; ++read) {
    start = Clock::now();
    outline = kadu_json::read_kadu_outline(path);
    outline_ms = std::min(outline_ms, milliseconds_since(start));
  }
  const auto capture = kadu_json::open_kadu_file(path);
  if (!outline || !capture) {
    std::fprintf(stderr, "%s\n", (!outline ? outline.error() : capture.error()).c_str());
    return 1;
  }
  std::printf(
      "capture: %zu tiles, %llu samples, %.0f bytes; outline read in %.2f ms (first read %.2f "
      "ms)\n",
      outline->physical_tile.size(), static_cast<unsigned long long>(outline->tile_offsets.back()),
      capture_bytes, outline_ms, first_outline_ms);

  const std::vector<std::size_t> starts = range_starts(outline->tile_offsets, ranges);
  for (const GroupBy group_by : {GroupBy::Kernel, GroupBy::Kind, GroupBy::Operation, GroupBy::Phase,
                                 GroupBy::Tile, GroupBy::Metadata}) {
    kadu_profile::Query query;
    query.group_by = group_by;
    query.metadata_key = "block";
    const kadu_profile::TimeFrame frame =
        kadu_profile::query_time_frame(outline->first_readings, query);
    std::size_t largest = 0;
    std::size_t total = 0;
    for (std::size_t range = 0; range < ranges; ++range) {
      const std::size_t bytes =
          kadu_wire::encode_partial(
              kadu_profile::query_partial(*capture, query, frame, starts[range], starts[range + 1]))
              .size();
      largest = std::max(largest, bytes);
      total += bytes;
    }
    const kadu_profile::QueryPartial whole =
        kadu_profile::query_partial(*capture, query, frame, 0, outline->physical_tile.size());
    start = Clock::now();
    const std::vector<std::byte> whole_bytes = kadu_wire::encode_partial(whole);
    const double encode_ms = milliseconds_since(start);
    start = Clock::now();
    const bool decoded = kadu_wire::decode_query_partial(whole_bytes).has_value();
    const double decode_ms = milliseconds_since(start);
    std::printf(
        "group by %-9s %5zu groups: whole %8zu bytes (%.4f %% of the capture; encoded in %.1f ms, "
        "decoded in %.1f ms%s); %zu ranges: largest %zu bytes, together %zu\n",
        name_of(group_by), whole.groups.size(), whole_bytes.size(),
        100.0 * static_cast<double>(whole_bytes.size()) / capture_bytes, encode_ms, decode_ms,
        decoded ? "" : ", FAILED", ranges, largest, total);
  }

  const std::uint64_t members = 1'000'000;
  const std::size_t worst = kadu_wire::encode_partial(worst_case(members)).size();
  std::printf(
      "worst case: %llu members each with its own duration, phase and interval: %zu "
      "bytes, %.2f bytes per member (the capture: %.2f bytes per sample)\n",
      static_cast<unsigned long long>(members), worst,
      static_cast<double>(worst) / static_cast<double>(members),
      capture_bytes / static_cast<double>(outline->tile_offsets.back()));
  fs::remove(path);
  return 0;
}
