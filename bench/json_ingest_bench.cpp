// Reading a profile document at the scale of real captures, in MB of JSON a
// second: the reader on one thread and on two, from a plain file and from a
// .json.zst one, and the whole of `kadu convert` to a .kadu file. The
// documents are kadu_synth's profiles of 1 472 tiles with the given samples
// per tile, written once into the system's temporary folder, so that they
// are read warm from the page cache.
#include "internal/document_source.hpp"
#include "internal/parse_kernels.hpp"
#include "profiles.hpp"

#include <kadu_json/kadu_file.hpp>
#include <kadu_json/profile_file.hpp>
#include <kadu_json/read_options.hpp>
#include <kadu_package/kadu_package.hpp>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace kadu_bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t k_samples_per_tile[] = {680, 6800};

fs::path document_for(std::uint32_t samples_per_tile, bool zstd) {
  return fs::temp_directory_path() /
         ("json_ingest_bench_" + std::to_string(::getpid()) + "_" +
          std::to_string(samples_per_tile) + (zstd ? ".json.zst" : ".json"));
}

// The document of `samples_per_tile`, written on first use; empty when it
// could not be.
const fs::path& document(benchmark::State& state, std::uint32_t samples_per_tile, bool zstd) {
  static std::map<std::pair<std::uint32_t, bool>, fs::path> documents;
  auto [entry, inserted] = documents.try_emplace({samples_per_tile, zstd});
  if (inserted) {
    const fs::path path = document_for(samples_per_tile, zstd);
    if (auto written = kadu_json::write_profile_file(columnar_profile(samples_per_tile), path, {});
        !written) {
      state.SkipWithError(written.error().c_str());
      return entry->second;
    }
    entry->second = path;
  }
  return entry->second;
}

// Reads the document with the reader alone, on one thread or two (range 1).
void read_document(benchmark::State& state, bool zstd) {
  const auto samples_per_tile = static_cast<std::uint32_t>(state.range(0));
  const bool two_threads = state.range(1) == 2;
  const fs::path& path = document(state, samples_per_tile, zstd);
  if (path.empty()) {
    return;
  }
  // MB/s of JSON, whichever file holds it.
  const fs::path& plain = document(state, samples_per_tile, false);
  if (plain.empty()) {
    return;
  }
  const std::uintmax_t document_bytes = fs::file_size(plain);
  for (auto _ : state) {
    auto source = kadu_json::internal::DocumentSource::open(path, {});
    if (!source) {
      state.SkipWithError(source.error().c_str());
      break;
    }
    auto profile =
        kadu_json::internal::parse_columnar(*source, {},
                                            {.kernel = nullptr,
                                             .window_bytes = kadu_json::internal::k_window_bytes,
                                             .two_threads = two_threads,
                                             .windows_read_ahead = nullptr});
    if (!profile) {
      state.SkipWithError(profile.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(profile->sample_count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_bytes));
  state.counters["JSON MB"] = static_cast<double>(document_bytes) / 1e6;
}

void BM_ReadJson(benchmark::State& state) {
  read_document(state, false);
}

void BM_ReadJsonZstd(benchmark::State& state) {
  read_document(state, true);
}

// `kadu convert big.json -o big.kadu`: the read, then the .kadu file written.
void BM_ConvertJsonToKadu(benchmark::State& state) {
  const auto samples_per_tile = static_cast<std::uint32_t>(state.range(0));
  const fs::path& path = document(state, samples_per_tile, false);
  if (path.empty()) {
    return;
  }
  const fs::path output = fs::path(path).replace_extension(".kadu");
  for (auto _ : state) {
    auto profile = kadu_json::read_profile_file(path, {});
    if (!profile) {
      state.SkipWithError(profile.error().c_str());
      break;
    }
    if (auto written = kadu_json::write_kadu_file(*profile, output); !written) {
      state.SkipWithError(written.error().c_str());
      break;
    }
  }
  std::error_code ignored;
  fs::remove(output, ignored);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}

BENCHMARK(BM_ReadJson)
    ->ArgsProduct({{680, 6800}, {1, 2}})
    ->ArgNames({"samples_per_tile", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadJsonZstd)
    ->ArgsProduct({{680, 6800}, {1, 2}})
    ->ArgNames({"samples_per_tile", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConvertJsonToKadu)
    ->Arg(680)
    ->Arg(6800)
    ->ArgName("samples_per_tile")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kadu_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::uint32_t samples_per_tile : kadu_bench::k_samples_per_tile) {
    for (const bool zstd : {false, true}) {
      std::error_code ignored;  // a benchmark that was filtered out wrote nothing
      std::filesystem::remove(kadu_bench::document_for(samples_per_tile, zstd), ignored);
    }
  }
  return 0;
}
