// The size a JSON profile of generated samples takes at least, as generate
// judges it before building anything.
#include <kadu_synth/generate_size.hpp>

#include <kadu_json/profile_writer.hpp>
#include <kadu_package/kadu_package.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <gtest/gtest.h>

#include <cstdint>

namespace kadu_synth {
namespace {

using kadu_package::CycleSample;
using kadu_package::ProfileReport;

// Holds the extrapolated bound against documents really written: equal for smallest samples, no
// larger than generated ones. Each generated sample is then measured against the smallest by
// itself.
TEST(GenerateSize, SmallestDocumentIsExactForSmallestSamplesAndNeverAboveAGeneratedOne) {
  struct Case {
    std::uint32_t tiles;
    std::uint32_t samples_per_tile;
    int indent;
  };
  // The cases reach no tiles, tiles without samples, a single sample and many of both, under four
  // indents, because the extrapolation must hold in each layout.
  const Case cases[] = {{1, 1, 0}, {1, 0, 0},  {0, 0, 0},    {3, 0, 2},  {2, 5, 0},
                        {7, 3, 2}, {4, 40, 8}, {16, 100, 0}, {1, 300, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.tiles << " x " << c.samples_per_tile << ", indent " << c.indent);
    const kadu_json::WriteOptions options{.indent = c.indent};
    const kadu_synth::SyntheticProfileOptions synthetic{
        .tiles = c.tiles, .samples_per_tile = c.samples_per_tile, .seed = 11};
    const double bound = kadu_synth::smallest_document_bytes(c.tiles, c.samples_per_tile,
                                                             synthetic.clock_hz, options);
    // A profile of smallest samples, tile numbers 0: exactly the bound.
    ProfileReport smallest{.clock_hz = synthetic.clock_hz, .tiles = {}};
    smallest.tiles.resize(c.tiles);
    for (auto& tile : smallest.tiles) {
      tile.samples.assign(c.samples_per_tile, kadu_synth::smallest_synthetic_sample());
    }
    // Comparing doubles for equality is exact here, as both sides are whole numbers far below
    // 2^53.
    EXPECT_EQ(bound, static_cast<double>(kadu_json::profile_json(smallest, options).size()));
    // What generate writes is never smaller, sample by sample or whole.
    const ProfileReport generated = kadu_synth::synthetic_profile(synthetic);
    EXPECT_LE(bound, static_cast<double>(kadu_json::profile_json(generated, options).size()));
    // Puts each sample in the same one-tile report, so that two sizes differ only by what the
    // samples themselves take.
    const auto alone = [&](const CycleSample& sample) {
      const ProfileReport one{.clock_hz = 0, .tiles = {{.physical_tile = 0, .samples = {sample}}}};
      return kadu_json::profile_json(one, options).size();
    };
    const std::size_t smallest_alone = alone(kadu_synth::smallest_synthetic_sample());
    for (const auto& tile : generated.tiles) {
      for (const CycleSample& sample : tile.samples) {
        // In a whole document, longer neighbours could hide a sample shorter than the smallest, so
        // each is checked alone. A failure ends the entire test, later cases included.
        ASSERT_LE(smallest_alone, alone(sample)) << sample.step.operation;
      }
    }
  }
}

}  // namespace
}  // namespace kadu_synth
