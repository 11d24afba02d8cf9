// The command line's conventions: flags refused with exit status 2 and a
// message naming the flag and the value, output that cannot be written
// reported, generate's sizes checked before anything is built, and trace
// timelines whose contiguous samples touch exactly as a viewer adds them.
#include "kadu_tool_fixture.hpp"
#include "trace_times.hpp"

#include <kadu_json/kadu_json.hpp>
#include <kadu_profile/kadu_profile.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <set>

namespace kadu_tool::testing {
namespace {

namespace fs = std::filesystem;

// The address space the generate cases run in: 512 MiB, so that only a
// refusal made before building can give their messages. A sanitizer's
// runtime reserves far more than that just to start, so under one the
// cases run unlimited and check the messages alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::optional<unsigned> k_generate_address_space_kib = std::nullopt;
#else
constexpr std::optional<unsigned> k_generate_address_space_kib = 512 * 1024;
#endif
using kadu_package::CycleSample;
using kadu_package::ProfileReport;

// Where a run's standard output goes.
enum class StandardOutput { Full, Closed };

class Conventions : public KaduTool {
 protected:
  // Runs kadu with `arguments` through the shell, with standard output on
  // /dev/full or closed, and when given a limit on its address space (KiB).
  Finished kadu_with(const std::vector<std::string>& arguments,
                     std::optional<StandardOutput> standard_output,
                     std::optional<unsigned> address_space_kib = std::nullopt) const {
    std::string script = address_space_kib
                             ? "ulimit -v " + std::to_string(*address_space_kib) + "; "
                             : std::string();
    script += "exec \"$0\" \"$@\"";
    if (standard_output == StandardOutput::Full) {
      script += " > /dev/full";
    } else if (standard_output == StandardOutput::Closed) {
      script += " >&-";
    } else {
      script += " > \"" + (scratch_ / "stdout").string() + "\"";
    }
    const fs::path err = scratch_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = {"/bin/sh", "-c", script, KADU_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    Finished run;
    run.status = run_to_end(std::move(words), actions);
    posix_spawn_file_actions_destroy(&actions);
    run.out = standard_output ? std::string() : contents(scratch_ / "stdout");
    run.err = contents(err);
    return run;
  }

  // The names in the scratch folder other than the runs' own output files.
  std::set<std::string> left_in_scratch() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout" && name != "stderr") {
        names.insert(name);
      }
    }
    return names;
  }
};

TEST_F(Conventions, OutputThatCannotBeWrittenFailsWithAMessage) {
  const std::string example = k_example.string();
  const std::vector<std::vector<std::string>> commands = {
      {"--help"},          {"--version"},
      {"query", "--help"}, {"trace", "--help"},
      {"query", example},  {"query", example, "--format", "json"},
      {"roles", example},  {"calibrate", "--target", "t", "--build-id", "b", example},
  };
  for (const auto& arguments : commands) {
    for (const StandardOutput output : {StandardOutput::Full, StandardOutput::Closed}) {
      SCOPED_TRACE(arguments.front() + " " + arguments.back() +
                   (output == StandardOutput::Full ? " > /dev/full" : " >&-"));
      const Finished run = kadu_with(arguments, output);
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.err.starts_with("kadu: cannot write")) << run.err;
      EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(output == StandardOutput::Full ? "No space left on device"
                                                            : "Bad file descriptor"),
                std::string::npos)
          << run.err;
    }
  }
  // The same commands succeed where the output can go.
  EXPECT_EQ(kadu_with({"--version"}, std::nullopt).out, "kadu 0.1.0\n");
  EXPECT_NE(kadu_with({"--help"}, std::nullopt).out.find("Usage: kadu"), std::string::npos);
}

TEST_F(Conventions, MalformedFlagsAreRefusedNamingTheFlagAndTheValue) {
  const std::string example = k_example.string();
  const std::string trace = (scratch_ / "trace.json").string();
  const std::string generated = (scratch_ / "generated.json").string();
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> wants;  // each part of standard error
  };
  const std::vector<Case> cases = {
      // Numbers: digits only, in range, no sign, fraction, exponent or base.
      {{"generate", "--indent", "1.5", "-o", generated}, {"--indent", "\"1.5\""}},
      {{"generate", "--indent", "-1", "-o", generated}, {"--indent", "\"-1\""}},
      {{"generate", "--indent", "9", "-o", generated}, {"--indent", "9 is larger than 8"}},
      {{"generate", "--indent", "0x2", "-o", generated}, {"--indent", "\"0x2\""}},
      {{"convert", example, "--indent", "2.0", "-o", generated}, {"--indent", "\"2.0\""}},
      {{"generate", "--tiles", "1e3", "-o", generated}, {"--tiles", "\"1e3\""}},
      {{"generate", "--tiles", "4294967296", "-o", generated},
       {"--tiles", "4294967296 is larger than 4294967295"}},
      {{"generate", "--seed", "-5", "-o", generated}, {"--seed", "\"-5\""}},
      {{"query", example, "--limit", "99999999999999999999"},
       {"--limit", "99999999999999999999 is larger than 18446744073709551615"}},
      {{"query", example, "--limit", "-3"}, {"--limit", "\"-3\""}},
      {{"query", example, "--samples", " 3"}, {"--samples", "\" 3\""}},
      {{"query", example, "--at", "12k"}, {"--at", "\"12k\""}},
      {{"query", example, "--at", "+5"}, {"--at", "\"+5\""}},
      {{"trace", example, "--clock-hz", "1.5e9", "-o", trace}, {"--clock-hz", "\"1.5e9\""}},
      // Lists: every element a number, none empty.
      {{"query", example, "--tile", "1,,2"}, {"--tile", "\"1,,2\"", "empty element"}},
      {{"query", example, "--tile", "1,"}, {"--tile", "\"1,\"", "empty element"}},
      {{"query", example, "--tile", ",3"}, {"--tile", "\",3\"", "empty element"}},
      {{"query", example, "--tile", "-1"}, {"--tile", "\"-1\""}},
      {{"query", example, "--tile", "2", "--tile", "4294967296"},
       {"--tile", "4294967296 is larger than 4294967295"}},
      {{"query", example, "--phase", "0,x"}, {"--phase", "\"x\""}},
      {{"query", example, "--phase", "0;1"}, {"--phase", "\"0;1\""}},
      {{"trace", example, "--tile", "1,,2", "-o", trace}, {"--tile", "\"1,,2\"", "empty element"}},
      // A flag takes no value.
      {{"query", example, "--shared-clock=2"}, {"shared-clock", "flag"}},
      {{"query", "--help=0"}, {"help", "flag"}},
      // Settings given twice.
      {{"query", example, "--limit", "3", "--limit", "4"}, {"--limit"}},
      {{"roles", example, "--format", "json", "--format", "table"}, {"--format"}},
      // Options kadu itself does not have.
      {{"--bogus"}, {"unknown option \"--bogus\"", "commands: query"}},
      {{"-x", "query", example}, {"unknown option \"-x\""}},
      {{"--version=3"}, {"unknown option \"--version=3\""}},
      // Trace windows: START:END in cycles, START before END.
      {{"trace", example, "--window", "5:5", "-o", trace}, {"--window", "\"5:5\"", "after"}},
      {{"trace", example, "--window", "9:3", "-o", trace}, {"--window", "\"9:3\"", "after"}},
      {{"trace", example, "--window", "5", "-o", trace}, {"--window", "\"5\"", "START:END"}},
      {{"trace", example, "--window", ":", "-o", trace}, {"--window", "\":\"", "START:END"}},
      {{"trace", example, "--window", "-1:5", "-o", trace}, {"--window", "\"-1\""}},
      {{"trace", example, "--window", "1:2:3", "-o", trace}, {"--window", "\"2:3\""}},
      {{"trace", example, "--window", "a:b", "-o", trace}, {"--window", "\"a\""}},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& word : c.arguments) {
      command += " " + word;
    }
    SCOPED_TRACE("kadu" + command);
    const Finished run = kadu(c.arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("kadu")) << run.err;
    for (const std::string& want : c.wants) {
      EXPECT_NE(run.err.find(want), std::string::npos) << want << " in " << run.err;
    }
  }
  EXPECT_EQ(left_in_scratch(), std::set<std::string>{});
}

TEST_F(Conventions, GenerateRefusesWhatCannotBeWrittenBeforeBuildingIt) {
  struct Case {
    std::string_view name;
    std::string tiles;
    std::string samples_per_tile;
    std::string output;
    int status;
    std::string want;
  };
  std::vector<Case> cases = {
      {"JSON past the document limit", "1472", "100000", "big.json", 2,
       "make a JSON profile of at least"},
      {"compressed JSON: the limit is on the document", "1472", "100000", "big.json.zst", 2,
       "make a JSON profile of at least"},
      {"one long tile", "1", "40000000", "big.json", 2, "more than the 4294967295"},
      {"the largest counts", "4294967295", "4294967295", "big.json", 2,
       "make a JSON profile of at least"},
      {"more tiles than a .kadu file holds", "100000000", "0", "big.kadu", 2,
       "at most 67108862 tiles"},
      {"more samples than memory", "1000000", "4000000000", "big.kadu", 1, "samples need about"},
  };
  // 11.4 GiB to build: within the machine's memory, past the address space
  // `ulimit -v` leaves, which the check must take as the bound. Unlimited
  // under a sanitizer, it would be built.
  if (k_generate_address_space_kib) {
    cases.push_back({"more samples than ulimit -v allows", "1000", "100000", "big.kadu", 1,
                     "than the address space ulimit -v allows: 0.50 GiB"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 512 MiB of address space: building any of these profiles would need
    // gigabytes, so only a refusal made first can give the message.
    const Finished run = kadu_with({"generate", "--tiles", c.tiles, "--samples-per-tile",
                                    c.samples_per_tile, "-o", (scratch_ / c.output).string()},
                                   std::nullopt, k_generate_address_space_kib);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.want), std::string::npos) << run.err;
    EXPECT_EQ(left_in_scratch(), std::set<std::string>{});
  }
  // Counts that fit are written as before.
  const Finished fits = kadu_with({"generate", "--tiles", "3", "--samples-per-tile", "7", "-o",
                                   (scratch_ / "fits.json").string()},
                                  std::nullopt, k_generate_address_space_kib);
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_TRUE(fs::exists(scratch_ / "fits.json"));
}

TEST(TraceClock, PutsEveryCycleOnAGridStepNoLongerThanACycle) {
  struct Case {
    std::string_view name;
    std::uint64_t clock_hz;
    int exponent;  // the step is 2^-exponent us
  };
  const Case cases[] = {
      {"1.85 GHz: 2^-11 us (0.49 ns) under a cycle of 0.54 ns", 1850000000, 11},
      {"1 GHz", 1000000000, 10},
      {"exactly 2^10 MHz: the step is the cycle", 1024000000, 10},
      {"one cycle more per second", 1024000001, 11},
      {"1 MHz: a step of 1 us", 1000000, 0},
      {"7 Hz: coarser than a microsecond", 7, -17},
      {"1 Hz", 1, -19},
      {"the fastest clock a profile holds", ~std::uint64_t{0}, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TraceClock clock(c.clock_hz);
    EXPECT_EQ(clock.exponent(), c.exponent);
    EXPECT_EQ(clock.microseconds(1), std::ldexp(1.0, -c.exponent));
    // Cycles that differ by one land on distinct steps, at most two apart,
    // and each step count is the nearest to the cycle's time.
    for (const std::uint64_t cycles : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{12345},
                                       std::uint64_t{4294967295}, (std::uint64_t{1} << 40) - 2}) {
      SCOPED_TRACE(cycles);
      const std::uint64_t here = clock.steps(cycles);
      const std::uint64_t next = clock.steps(cycles + 1);
      EXPECT_GE(next, here + 1);
      EXPECT_LE(next, here + 2);
      const long double exact = static_cast<long double>(cycles) * 1e6L *
                                std::ldexp(1.0L, c.exponent) / static_cast<long double>(c.clock_hz);
      EXPECT_LE(std::fabs(static_cast<long double>(here) - exact), 0.5L + 1e-6L);
    }
  }
}

TEST_F(Conventions, ContiguousTraceSamplesTouchExactlyAsAViewerAddsThem) {
  const fs::path profile = scratch_ / "p.kadu";
  output_of({"generate", "--tiles", "24", "--samples-per-tile", "600", "--seed", "9", "-o",
             profile.string()});
  for (const std::string clock : {"1850000000", "1000000000", "3000000000", "1234567891", "7"}) {
    SCOPED_TRACE("clock " + clock);
    const fs::path trace = scratch_ / ("trace-" + clock + ".json");
    const Finished run = kadu(
        {"trace", profile.string(), "--clock-hz", clock, "--args", "sample", "-o", trace.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto json = parse_json(contents(trace));
    struct Event {
      double ts;
      double dur;
      std::uint64_t offset;
      std::uint64_t cycles;
    };
    std::map<std::uint64_t, std::vector<Event>> tracks;
    for (const auto event : list(json, "traceEvents")) {
      if (text(event, "ph") == "X") {
        const auto args = event["args"].value_unsafe();
        tracks[number(event, "tid")].push_back({real(event, "ts"), real(event, "dur"),
                                                number(args, "offset_cycles"),
                                                number(args, "cycles")});
      }
    }
    ASSERT_EQ(tracks.size(), 24U);
    std::uint64_t touching = 0;
    for (const auto& [thread, events] : tracks) {
      // One viewer ends an event at ts + dur; another (speedscope) first
      // moves the track to start at 0, subtracting its smallest ts, and
      // then adds dur. Both, in doubles, must end a sample exactly where
      // the next one starts.
      double earliest = events.front().ts;
      for (const Event& event : events) {
        earliest = std::min(earliest, event.ts);
      }
      for (std::size_t index = 0; index + 1 < events.size(); ++index) {
        const Event& event = events[index];
        const Event& next = events[index + 1];
        SCOPED_TRACE(::testing::Message() << "track " << thread << ", event " << index);
        const double end = event.ts + event.dur;
        const double moved_end = (event.ts - earliest) + event.dur;
        ASSERT_LE(end, next.ts);
        ASSERT_LE(moved_end, next.ts - earliest);
        if (event.offset + event.cycles == next.offset) {
          ASSERT_EQ(end, next.ts);
          ASSERT_EQ(moved_end, next.ts - earliest);
          ++touching;
        } else {
          ASSERT_LT(moved_end, next.ts - earliest);
        }
      }
    }
    // The generator's samples follow each other: nearly every pair touches.
    EXPECT_GT(touching, 24U * 590U);
  }
}

TEST_F(Conventions, TraceCutToAWindowAndTilesHoldsWhatOverlapsThem) {
  const ProfileReport& report = example();
  const std::uint32_t origin = kadu_profile::cycle_origin(report);
  struct Case {
    std::string_view name;
    std::vector<std::string> flags;
    std::uint64_t begin;
    std::uint64_t end;
    std::set<std::uint32_t> tiles;  // empty: all
    bool shared_clock = false;
  };
  constexpr std::uint64_t k_open = ~std::uint64_t{0};
  const std::vector<Case> cases = {
      {"everything", {}, 0, k_open, {}},
      {"a window", {"--window", "20000:40000"}, 20000, 40000, {}},
      {"open start", {"--window", ":5000"}, 0, 5000, {}},
      {"open end", {"--window", "60000:"}, 60000, k_open, {}},
      {"one cycle", {"--window", "30000:30001"}, 30000, 30001, {}},
      {"beyond the last sample", {"--window", "900000000:"}, 900000000, k_open, {}},
      {"tiles", {"--tile", "5,2"}, 0, k_open, {2, 5}},
      {"both, tiles repeated",
       {"--window", "10000:30000", "--tile", "0", "--tile", "7,0"},
       10000,
       30000,
       {0, 7}},
      {"the shared clock", {"--shared-clock"}, 0, k_open, {}, true},
      {"a window on the shared clock",
       {"--shared-clock", "--window", "20000:40000"},
       20000,
       40000,
       {},
       true},
      {"the start on the shared clock", {"--shared-clock", "--window", ":7000"}, 0, 7000, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path trace = scratch_ / "cut.json";
    std::vector<std::string> arguments = {"trace", k_example.string(), "--args", "sample",
                                          "-o",    trace.string()};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    const Finished run = kadu(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::uint64_t crop =
        c.shared_clock ? 0 : kadu_profile::initial_sample_entry_span(report, origin);
    const auto json = parse_json(contents(trace));
    std::map<std::uint64_t, std::vector<std::uint64_t>> offsets;  // by thread
    std::set<std::uint64_t> named;
    for (const auto event : list(json, "traceEvents")) {
      const std::string phase = text(event, "ph");
      if (phase == "X") {
        offsets[number(event, "tid")].push_back(
            number(event["args"].value_unsafe(), "offset_cycles"));
      } else if (text(event, "name") == "thread_name") {
        named.insert(number(event, "tid"));
      }
    }
    // The plain answer: a sample is kept when it has a length on the time
    // base (as a query counts it) and a cycle it covers lies in the window.
    std::map<std::uint64_t, std::vector<std::uint64_t>> want;
    std::set<std::uint64_t> want_named;
    for (const auto& tile : report.tiles) {
      if (!c.tiles.empty() && !c.tiles.contains(tile.physical_tile)) {
        continue;
      }
      const std::uint64_t thread = tile.physical_tile + 1U;  // tiles 0 to 7, in order
      want_named.insert(thread);
      for (const CycleSample& sample : tile.samples) {
        const auto placement = kadu_profile::place_sample(sample, origin, crop);
        if (placement.sample_duration == 0) {
          continue;
        }
        const std::uint64_t last = placement.offset + placement.sample_duration - 1;
        if (std::max(placement.offset, c.begin) <= std::min(last, c.end - 1)) {
          want[thread].push_back(placement.offset);
        }
      }
    }
    EXPECT_EQ(offsets, want);
    EXPECT_EQ(named, want_named);
    const auto other = json["otherData"].value_unsafe();
    if (c.tiles.empty()) {
      EXPECT_TRUE(other["tiles"].error() == simdjson::NO_SUCH_FIELD);
    } else {
      std::set<std::uint32_t> listed;
      for (const auto tile : list(other, "tiles")) {
        listed.insert(static_cast<std::uint32_t>(tile.get_uint64().value_unsafe()));
      }
      EXPECT_EQ(listed, c.tiles);
    }
    if (c.begin != 0 || c.end != k_open) {
      const auto window = other["window_cycles"].value_unsafe();
      EXPECT_EQ(number(window, "begin"), c.begin);
      if (c.end != k_open) {
        EXPECT_EQ(number(window, "end"), c.end);
      }
    }
  }

  // A tile the profile does not have is named, and nothing is written.
  const Finished missing = kadu(
      {"trace", k_example.string(), "--tile", "3,99", "-o", (scratch_ / "none.json").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("has no tile 99"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(scratch_ / "none.json"));
}

}  // namespace
}  // namespace kadu_tool::testing
