// `kadu generate`'s two models: the random steps it has always written,
// unchanged byte for byte whatever new flag exists, and the superstep model
// with its change knobs.
#include "kadu_tool_fixture.hpp"

#include <kadu_json/profile_file.hpp>
#include <kadu_synth/superstep_model.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kadu_tool::testing::contents;
using kadu_tool::testing::Finished;
using kadu_tool::testing::KaduTool;

using GenerateModel = KaduTool;

// The bytes the library's writer makes of `profile` under `name`.
std::string written(const kadu_package::ColumnarProfile& profile, const fs::path& path) {
  // The form of the file follows from the path alone, as no other argument names it, so a caller
  // must give `path` the extension of the file it will compare with.
  const auto wrote = kadu_json::write_profile_file(profile, path);
  // EXPECT and not ASSERT, since ASSERT's bare return does not compile in a function that returns
  // a value. After a failed write the read below still runs.
  EXPECT_TRUE(wrote.has_value()) << wrote.error();
  return contents(path);
}

// Each set of options is written in both forms by three routes: the tool without --model, the tool
// with --model random, and the library called directly. Both tool files must equal the library's,
// so a change of the default model shows up apart from a change in the random model itself.
TEST_F(GenerateModel, DefaultIsTheRandomGeneratorByteForByte) {
  // The reference is the random generator's own function, run now.
  const kadu_synth::SyntheticProfileOptions cases[] = {
      {.tiles = 8, .samples_per_tile = 50, .seed = 7},
      {.tiles = 3, .samples_per_tile = 700, .seed = 3, .clock_hz = 1000},
      {.tiles = 40, .samples_per_tile = 90, .seed = 12345},
  };
  for (const kadu_synth::SyntheticProfileOptions& options : cases) {
    for (const std::string extension : {".kadu", ".json"}) {
      SCOPED_TRACE(::testing::Message() << options.tiles << " x " << options.samples_per_tile
                                        << " seed " << options.seed << extension);
      // Every option is passed, even a clock_hz that a case leaves at the struct's default, so the
      // tool's own defaults play no part in the comparison.
      const std::vector<std::string> flags = {"--tiles",
                                              std::to_string(options.tiles),
                                              "--samples-per-tile",
                                              std::to_string(options.samples_per_tile),
                                              "--seed",
                                              std::to_string(options.seed),
                                              "--clock-hz",
                                              std::to_string(options.clock_hz)};
      // The next options reuse these names, so each run has to replace the file the last one left,
      // or the comparison fails on old bytes.
      const fs::path plain = scratch_ / ("plain" + extension);
      const fs::path random = scratch_ / ("random" + extension);
      std::vector<std::string> arguments = {"generate", "-q", "-o", plain.string()};
      arguments.insert(arguments.end(), flags.begin(), flags.end());
      output_of(arguments);
      arguments = {"generate", "-q", "--model", "random", "-o", random.string()};
      arguments.insert(arguments.end(), flags.begin(), flags.end());
      output_of(arguments);
      const std::string want = written(kadu_synth::synthetic_columnar_profile(options),
                                       scratch_ / ("library" + extension));
      EXPECT_EQ(contents(plain), want);
      EXPECT_EQ(contents(random), want);
    }
  }
}

// The same knobs go once through the library's options and once through the flags, and the two
// captures must match byte for byte. A value changed on one side has to change on the other.
TEST_F(GenerateModel, SuperstepsWritesTheModelsCaptureWithItsKnobs) {
  // Asked for workload 3 to match `.workload` below: a slowed kernel has to be one that the
  // capture runs.
  const std::string kernel = kadu_synth::superstep_model_kernels(3).front();
  const kadu_synth::SuperstepModelOptions options{
      .tiles = 6,
      .samples_per_tile = 300,
      .seed = 2,
      .workload = 3,
      .clock_hz = 1000,
      .slower_kernels = {{kernel, 3}, {"flash:v2", -2.5}},
      .slower_tiles = {{2, 5}},
      .added_kernels = {"flash:v2"},
  };
  const auto profile = kadu_synth::superstep_columnar_profile(options);
  // Has to stop the test here, because the next line dereferences `profile`.
  ASSERT_TRUE(profile.has_value()) << profile.error();
  const std::string want = written(*profile, scratch_ / "library.kadu");
  // The percent may carry a sign, a fraction and a "%"; a kernel name a colon.
  const fs::path out = scratch_ / "model.kadu";
  // "flash:v2:-2.5" has to split at its last colon, into "flash:v2" and -2.5; the first would
  // leave "v2:-2.5" as the percent. The flag also comes before the --add-kernel that introduces
  // the name, so names can be checked only once all flags are read.
  output_of({"generate",
             "-q",
             "--model",
             "supersteps",
             "--tiles",
             "6",
             "--samples-per-tile",
             "300",
             "--seed",
             "2",
             "--workload",
             "3",
             "--clock-hz",
             "1000",
             "--slower-kernel",
             kernel + ":3%",
             "--slower-kernel",
             "flash:v2:-2.5",
             "--slower-tile",
             "2:5",
             "--add-kernel",
             "flash:v2",
             "-o",
             out.string()});
  EXPECT_EQ(contents(out), want);
  // Without knobs, another capture of the same structure.
  output_of({"generate", "-q", "--model", "supersteps", "--tiles", "6", "--samples-per-tile", "300",
             "--seed", "2", "--workload", "3", "--clock-hz", "1000", "-o", out.string()});
  // Guards the equality above, which would also hold if the tool and the library both ignored the
  // knobs.
  EXPECT_NE(contents(out), want);
}

TEST_F(GenerateModel, RefusesKnobsItCannotApply) {
  const std::string out = (scratch_ / "refused.kadu").string();
  // The supersteps cases below pass no --workload, so this kernel must be one that the default
  // workload runs; otherwise "runs it already" could not be the answer.
  const std::string kernel = kadu_synth::superstep_model_kernels(1).front();
  struct Case {
    std::vector<std::string> arguments;
    std::string want;  // part of standard error
  };
  // Each case has one fault, so that its message can come from nothing else. "16:3" relies on the
  // default of 16 tiles, whose last is 15. 4000000000 is below 2^32 (4294967296), so it is the
  // size that is refused, not a number too big for 32 bits.
  const std::vector<Case> cases = {
      {{"--slower-kernel", kernel + ":3"}, "--slower-kernel needs --model supersteps"},
      {{"--model", "random", "--add-kernel", "x"}, "--add-kernel needs --model supersteps"},
      {{"--workload", "2"}, "--workload needs --model supersteps"},
      {{"--model", "bsp"}, "bsp not in {random,supersteps}"},
      {{"--model", "supersteps", "--slower-kernel", kernel}, "expected NAME:PERCENT"},
      {{"--model", "supersteps", "--slower-kernel", kernel + ":"}, "expected NAME:PERCENT"},
      {{"--model", "supersteps", "--slower-kernel", kernel + ":3x"}, "expected NAME:PERCENT"},
      {{"--model", "supersteps", "--slower-kernel", "nope:3"}, "runs no such kernel; it runs"},
      {{"--model", "supersteps", "--slower-kernel", kernel + ":-100"}, "above -100"},
      {{"--model", "supersteps", "--slower-tile", "x:3"}, "--slower-tile"},
      {{"--model", "supersteps", "--slower-tile", "16:3"}, "has 16 tiles, 0 to 15"},
      {{"--model", "supersteps", "--add-kernel", kernel}, "runs it already"},
      {{"--model", "supersteps", "--samples-per-tile", "-3"}, "--samples-per-tile"},
      // Sizes are checked on the model's own count, before anything is built.
      {{"--model", "supersteps", "--tiles", "4000000000"}, "tiles do not fit in a .kadu file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"generate", "-o", out};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(c.want);
    const Finished run = kadu(arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.want), std::string::npos) << run.err;
    // All cases share `out`, so a file left by one would fail the later ones too; the first
    // failure is the one to look at.
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
