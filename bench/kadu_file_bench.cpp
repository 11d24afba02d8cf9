// The .kadu capture file at the scale of real captures: its size per sample,
// and the time to write it and to open it (whole, which checks every column,
// and one tile alone). The profiles are kadu_synth's, 1 472 tiles with the
// given samples per tile, seed 3, in column form; the file lives in the
// system's temporary folder, warm in the page cache once written.
#include "profiles.hpp"

#include <kadu_json/kadu_file.hpp>
#include <kadu_package/kadu_package.hpp>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace kadu_bench {
namespace {

namespace fs = std::filesystem;
using kadu_package::ColumnarProfile;

constexpr std::uint64_t k_seed = 3;

const ColumnarProfile& columnar(std::uint32_t samples_per_tile) {
  static std::map<std::uint32_t, ColumnarProfile> cache;
  auto [entry, inserted] = cache.try_emplace(samples_per_tile);
  if (inserted) {
    entry->second = kadu_package::to_columnar(kadu_synth::synthetic_profile(
        {.tiles = k_tiles, .samples_per_tile = samples_per_tile, .seed = k_seed}));
  }
  return entry->second;
}

fs::path file_for(std::uint32_t samples_per_tile) {
  return fs::temp_directory_path() / ("kadu_file_bench_" + std::to_string(::getpid()) + "_" +
                                      std::to_string(samples_per_tile) + ".kadu");
}

void write_or_stop(benchmark::State& state, const ColumnarProfile& profile, const fs::path& path) {
  if (auto written = kadu_json::write_kadu_file(profile, path); !written) {
    state.SkipWithError(written.error().c_str());
  }
}

// The file of `samples_per_tile`, written on first use.
const fs::path& written_file(benchmark::State& state, std::uint32_t samples_per_tile) {
  static std::map<std::uint32_t, fs::path> files;
  auto [entry, inserted] = files.try_emplace(samples_per_tile, file_for(samples_per_tile));
  if (inserted) {
    write_or_stop(state, columnar(samples_per_tile), entry->second);
  }
  return entry->second;
}

void BM_WriteKadu(benchmark::State& state) {
  const auto samples_per_tile = static_cast<std::uint32_t>(state.range(0));
  const ColumnarProfile& profile = columnar(samples_per_tile);
  const fs::path path = file_for(samples_per_tile);
  for (auto _ : state) {
    write_or_stop(state, profile, path);
  }
  const auto file_bytes = static_cast<double>(fs::file_size(path));
  const auto samples = static_cast<double>(profile.sample_count());
  const auto text_bytes =
      static_cast<double>(profile.texts.bytes.size_bytes() + profile.texts.offsets.size_bytes());
  double activities = 0;
  for (const kadu_package::SampleChunk& chunk : profile.chunks) {
    activities += static_cast<double>(chunk.activity_kind.size());
  }
  state.counters["samples"] = samples;
  state.counters["activities/sample"] = activities / samples;
  state.counters["file MB"] = file_bytes / 1e6;
  state.counters["text bytes"] = text_bytes;
  state.counters["bytes/sample"] = file_bytes / samples;
  state.counters["bytes/sample less texts"] = (file_bytes - text_bytes) / samples;
}

void open_file(benchmark::State& state, const kadu_json::KaduOpenOptions& options) {
  const fs::path& path = written_file(state, static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto opened = kadu_json::open_kadu_file(path, options);
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(opened->sample_count());
  }
}

// Maps the file and checks every column: what any whole-capture command pays.
void BM_OpenKadu(benchmark::State& state) {
  open_file(state, {});
}

// One tile from the middle: the chunk table and one chunk's columns.
void BM_OpenKaduOneTile(benchmark::State& state) {
  open_file(state, {.tiles = kadu_json::TileRange{k_tiles / 2, k_tiles / 2 + 1}});
}

BENCHMARK(BM_WriteKadu)->Arg(680)->Arg(6800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenKadu)->Arg(680)->Arg(6800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenKaduOneTile)->Arg(680)->Arg(6800)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kadu_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::uint32_t samples_per_tile : {680U, 6800U}) {
    std::error_code ignored;  // a benchmark that was filtered out wrote nothing
    std::filesystem::remove(kadu_bench::file_for(samples_per_tile), ignored);
  }
  return 0;
}
