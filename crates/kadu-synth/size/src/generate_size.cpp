/*
 * Judges from the tile and sample counts alone whether a generated profile can be written or
 * built, before any of it exists. The JSON bound comes from writing a few tiny reports with the
 * real writer and extrapolating linearly, so it follows whatever layout the write options give.
 * The check of the form, by tiles for .kadu or by bytes for JSON, runs before the memory check, so
 * a request that fails both is reported as too large for its form.
 */
#include "kadu_synth/generate_size.hpp"

#include "kadu_synth/build_memory.hpp"

#include <kadu_json/kadu_file.hpp>
#include <kadu_json/profile_file.hpp>
#include <kadu_json/read_options.hpp>

#include <fmt/format.h>

#include <cstdint>

namespace kadu_synth {
namespace {

using kadu_package::ProfileReport;

std::optional<GeneratedSizeProblem> json_size_problem(
    const SyntheticProfileOptions& options, const kadu_json::WriteOptions& write_options) {
  const double bytes = smallest_document_bytes(options.tiles, options.samples_per_tile,
                                               options.clock_hz, write_options);
  // The bound is a lower one, so passing here means only that the document may fit.
  if (bytes <= static_cast<double>(kadu_json::k_max_document_bytes)) {
    return std::nullopt;
  }
  return GeneratedSizeProblem{
      GeneratedSizeProblem::Kind::TooLargeForForm,
      fmt::format("{} tiles of {} samples make a JSON profile of at least {:.0f} bytes, more "
                  "than the {} one document may hold (the most a read accepts); write a .kadu "
                  "file, or fewer samples",
                  options.tiles, options.samples_per_tile, bytes, kadu_json::k_max_document_bytes)};
}

}  // namespace

double smallest_document_bytes(std::uint64_t tiles, std::uint64_t samples_per_tile,
                               std::uint64_t clock_hz, const kadu_json::WriteOptions& options) {
  // Writes a real report of smallest samples and counts its bytes. The calls below ask for at most
  // two samples in all, so the cost does not grow with the counts being judged.
  const auto bytes = [&](std::size_t tile_count, std::size_t samples) {
    ProfileReport report{.clock_hz = clock_hz, .tiles = {}};
    report.tiles.resize(tile_count);
    for (auto& tile : report.tiles) {
      tile.samples.assign(samples, smallest_synthetic_sample());
    }
    return static_cast<double>(kadu_json::profile_json(report, options).size());
  };
  // Without this return, tiles - 1 below would wrap around.
  if (tiles == 0) {
    return bytes(0, 0);
  }
  // A tile's first sample costs one separator less than the rest.
  const std::size_t first_samples = samples_per_tile == 0 ? 0 : 1;
  const double one_tile = bytes(1, first_samples);
  const double each_further_tile = bytes(2, first_samples) - one_tile;
  const double each_further_sample = bytes(1, 2) - bytes(1, 1);
  // For 2 tiles of 5 samples, 4 further samples on each make 8, added to one tile and one further
  // tile that hold a sample each.
  const double further_samples =
      static_cast<double>(samples_per_tile - first_samples) * static_cast<double>(tiles);
  return one_tile + static_cast<double>(tiles - 1) * each_further_tile +
         further_samples * each_further_sample;
}

std::optional<GeneratedSizeProblem> generated_size_problem(
    const SyntheticProfileOptions& options, const std::string& output,
    const kadu_json::WriteOptions& write_options) {
  const std::uint64_t tiles = options.tiles;
  const bool kadu_file = kadu_json::output_form(output) == kadu_json::ProfileForm::Kadu;
  if (kadu_file && tiles > kadu_json::k_max_kadu_tiles) {
    return GeneratedSizeProblem{
        GeneratedSizeProblem::Kind::TooLargeForForm,
        fmt::format("{} tiles do not fit in a .kadu file: its tile table holds at most {} tiles",
                    tiles, kadu_json::k_max_kadu_tiles)};
  }
  if (!kadu_file) {
    if (auto problem = json_size_problem(options, write_options)) {
      return problem;
    }
  }
  // A .kadu build is charged 122 bytes a sample, 70 for the columns and 52 for the message; a JSON
  // build is charged for the columns alone.
  if (auto problem =
          build_memory_problem(options, kadu_file ? BuildOutput::KaduFile : BuildOutput::Columns,
                               process_memory_limits())) {
    return GeneratedSizeProblem{GeneratedSizeProblem::Kind::OutOfMemory, std::move(*problem)};
  }
  return std::nullopt;
}

}  // namespace kadu_synth
