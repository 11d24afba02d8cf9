// A document read on two threads, the second reading windows ahead of their
// turn from a guessed resume point, gives exactly what a read on one thread
// gives: the same columns (texts and metadata lists numbered alike) and, for
// a faulty document, the same message, wherever the windows end.
#include "internal/document_source.hpp"
#include "internal/parse_kernels.hpp"

#include <kadu_json/kadu_json.hpp>
#include <kadu_package/testing/column_difference.hpp>
#include <kadu_package/testing/scratch_directory.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <zstd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_json {
namespace {

namespace fs = std::filesystem;
using kadu_package::ProfileReport;
using kadu_package::testing::column_difference;
using ColumnarRead = std::expected<kadu_package::ColumnarProfile, std::string>;

// Windows from a few samples to many: every one ends somewhere else in a
// sample, a text or a tile.
constexpr std::uint64_t k_windows[] = {300, 1000, 4093, 20000};

// Reads `source` with every parse kernel this CPU runs; counts the windows
// read ahead that joined the profile into `joined`.
ColumnarRead read(const internal::DocumentSource& source, std::uint64_t window, bool two_threads,
                  const internal::ParseKernel& kernel, std::uint64_t* joined = nullptr) {
  return internal::parse_columnar(source, {},
                                  {.kernel = &kernel,
                                   .window_bytes = window,
                                   .two_threads = two_threads,
                                   .windows_read_ahead = joined});
}

// Checks that two threads read `document` as one does, through every
// kernel and window; returns how many windows read ahead joined the profile.
std::uint64_t expect_two_threads_read_alike(std::string_view document) {
  std::uint64_t joined = 0;
  for (const internal::ParseKernel& kernel : internal::parse_kernels()) {
    if (!kernel.supported()) {
      continue;
    }
    for (const std::uint64_t window : k_windows) {
      SCOPED_TRACE(::testing::Message() << kernel.name << " kernel, window " << window);
      const auto source = internal::DocumentSource::of_view(document);
      const ColumnarRead one = read(source, window, false, kernel);
      const ColumnarRead two = read(source, window, true, kernel, &joined);
      EXPECT_EQ(one.has_value(), two.has_value()) << (one ? two.error() : one.error());
      if (one.has_value() != two.has_value()) {
        continue;
      }
      if (one) {
        EXPECT_EQ(column_difference(*two, *one), std::nullopt);
      } else {
        EXPECT_EQ(two.error(), one.error());
      }
    }
  }
  return joined;
}

// The samples list of each tile of `report`'s document, as the writer writes it.
std::vector<std::string> samples_lists(const ProfileReport& report) {
  std::vector<std::string> lists;
  for (const kadu_package::TileProfile& tile : report.tiles) {
    const std::string one = profile_json(ProfileReport{.clock_hz = 0, .tiles = {tile}});
    const std::size_t start = one.find("\"samples\":[") + 11;
    lists.push_back(one.substr(start, one.rfind("]}]}") - start));
  }
  return lists;
}

// The document of `report` with each tile's number after its samples, an
// empty tile between every two, and the clock after the tiles: the walk
// learns a tile's number only when its samples are done.
std::string numbers_last(const ProfileReport& report) {
  const std::vector<std::string> lists = samples_lists(report);
  std::string document = "{\"tiles\": [";
  for (std::size_t tile = 0; tile < lists.size(); ++tile) {
    document += "{\"samples\":[" + lists[tile] +
                "],\n \"physical_tile\":" + std::to_string(report.tiles[tile].physical_tile) +
                "},\n{\"samples\":[], \"physical_tile\": 7}" + (tile + 1 < lists.size() ? "," : "");
  }
  return document + "], \"clock_hz\": 12, \"format_version\": 1}\n";
}

ProfileReport synthetic(std::uint32_t tiles, std::uint32_t samples_per_tile) {
  return kadu_synth::synthetic_profile(
      {.tiles = tiles, .samples_per_tile = samples_per_tile, .seed = 5});
}

// Texts that look like the document's own structure: braces, brackets,
// quotes and a "step" key, to lead the guess of where a sample begins astray.
ProfileReport misleading_texts(ProfileReport report) {
  const std::string misleading[] = {"}],{\"step\":{", "\\\"}", "{\"step\":[}", "]}]}", "\"step\""};
  std::size_t next = 0;
  for (kadu_package::TileProfile& tile : report.tiles) {
    for (std::size_t at = 0; at < tile.samples.size(); at += 3) {
      kadu_package::ProfileStep& step = tile.samples[at].step;
      step.operation = misleading[next++ % std::size(misleading)];
      step.metadata.push_back({misleading[next % std::size(misleading)], "step"});
    }
  }
  return report;
}

TEST(ReadAhead, TwoThreadsReadEveryLayoutAsOneDoes) {
  const ProfileReport report = synthetic(6, 150);
  struct Case {
    std::string_view name;
    std::string document;
  };
  const Case cases[] = {
      {"as written", profile_json(report)},
      {"indented", profile_json(report, {.indent = 3})},
      {"numbers after samples, empty tiles", numbers_last(report)},
      {"texts like structure", profile_json(misleading_texts(report))},
      {"one long tile", profile_json(synthetic(1, 900))},
  };
  std::uint64_t joined = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    joined += expect_two_threads_read_alike(c.document);
  }
  // The second thread did the work, not the fall-back to reading in turn.
  EXPECT_GT(joined, 100U);
}

TEST(ReadAhead, TwoThreadsNameEachFaultAsOneDoes) {
  const std::string valid = profile_json(synthetic(4, 120));
  const std::string cut_tiles = numbers_last(synthetic(3, 100));
  constexpr std::uint64_t k_seed = 23;
  std::mt19937_64 random(k_seed);
  const std::string breakers[] = {"x", "\"", "}", "]", ",", "\xff", "{\"step\":", "-1", " "};
  for (int attempt = 0; attempt < 30; ++attempt) {
    const std::string& base = attempt % 2 == 0 ? valid : cut_tiles;
    const std::size_t at = random() % base.size();
    std::string broken = base.substr(0, at);
    if (attempt % 3 != 0) {  // otherwise cut short there
      broken += breakers[random() % std::size(breakers)] + base.substr(at + 1);
    }
    SCOPED_TRACE(::testing::Message() << "seed " << k_seed << ", attempt " << attempt);
    expect_two_threads_read_alike(broken);
  }
}

TEST(ReadAhead, AZstdStreamReadOnTwoThreadsGivesThePlainFilesRead) {
  const kadu_package::testing::ScratchDirectory directory;
  const std::string valid = profile_json(misleading_texts(synthetic(5, 200)));
  const std::string cases[] = {valid, valid.substr(0, valid.size() * 2 / 3),
                               numbers_last(synthetic(4, 150))};
  const internal::ParseKernel& kernel = internal::fastest_parse_kernel();
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE(index);
    const std::string& document = cases[index];
    std::string compressed(ZSTD_compressBound(document.size()), '\0');
    const std::size_t size =
        ZSTD_compress(compressed.data(), compressed.size(), document.data(), document.size(), 3);
    ASSERT_EQ(ZSTD_isError(size), 0U);
    compressed.resize(size);
    const fs::path plain = directory / ("plain-" + std::to_string(index) + ".json");
    const fs::path packed = directory / ("packed-" + std::to_string(index) + ".json.zst");
    std::ofstream(plain, std::ios::binary) << document;
    std::ofstream(packed, std::ios::binary) << compressed;
    for (const std::uint64_t window : k_windows) {
      SCOPED_TRACE(window);
      const auto plain_source = internal::DocumentSource::open(plain, {});
      const auto packed_source = internal::DocumentSource::open(packed, {});
      ASSERT_TRUE(plain_source && packed_source);
      ASSERT_TRUE(packed_source->in_order());
      std::uint64_t joined = 0;
      const ColumnarRead want = read(*plain_source, window, false, kernel);
      const ColumnarRead got = read(*packed_source, window, true, kernel, &joined);
      ASSERT_EQ(got.has_value(), want.has_value()) << (got ? want.error() : got.error());
      if (want) {
        EXPECT_EQ(column_difference(*got, *want), std::nullopt);
        if (window >= 1000) {
          EXPECT_GT(joined, 0U);
        }
      } else {
        EXPECT_EQ(got.error(), want.error());
      }
    }
  }
}

TEST(ReadAhead, DamagedZstdDataIsNamedAsOneThreadNamesIt) {
  // The second thread's window of a stream is decompressed before the first
  // thread's window is read: a fault there must still be the one named.
  const kadu_package::testing::ScratchDirectory directory;
  const std::string document = profile_json(synthetic(5, 200));
  std::string compressed(ZSTD_compressBound(document.size()), '\0');
  const std::size_t size =
      ZSTD_compress(compressed.data(), compressed.size(), document.data(), document.size(), 1);
  ASSERT_EQ(ZSTD_isError(size), 0U);
  compressed.resize(size);
  const internal::ParseKernel& kernel = internal::fastest_parse_kernel();
  for (const std::size_t damaged : {size / 3, size / 2, size * 4 / 5, size - 3}) {
    SCOPED_TRACE(damaged);
    std::string broken = compressed;
    broken[damaged] = static_cast<char>(broken[damaged] ^ 0x5A);
    const fs::path path = directory / ("damaged-" + std::to_string(damaged) + ".json.zst");
    std::ofstream(path, std::ios::binary) << broken;
    const fs::path cut = directory / ("cut-" + std::to_string(damaged) + ".json.zst");
    std::ofstream(cut, std::ios::binary) << compressed.substr(0, damaged);
    for (const fs::path& file : {path, cut}) {
      for (const std::uint64_t window : k_windows) {
        SCOPED_TRACE(::testing::Message() << file.filename() << ", window " << window);
        const auto one_source = internal::DocumentSource::open(file, {});
        const auto two_source = internal::DocumentSource::open(file, {});
        ASSERT_TRUE(one_source && two_source);
        const ColumnarRead one = read(*one_source, window, false, kernel);
        const ColumnarRead two = read(*two_source, window, true, kernel);
        ASSERT_FALSE(one.has_value());
        ASSERT_FALSE(two.has_value());
        EXPECT_EQ(two.error(), one.error());
      }
    }
  }
}

}  // namespace
}  // namespace kadu_json
