/*
 * Checks the estimate that decides, before a synthetic profile is built, whether it will fit in
 * memory, and the reader that finds the control group's share of that decision. The first test
 * passes the limits in as plain numbers, so its result does not depend on the machine it runs on.
 * The second writes limit files into a scratch folder and hands the reader the text of a group
 * list and a mount table that point there. Both tests walk a table of cases, with an empty
 * optional standing for "not refused" in the first and "no limit" in the second.
 */
#include <kadu_package/testing/scratch_directory.hpp>
#include <kadu_synth/build_memory.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kadu_synth {
namespace {

namespace fs = std::filesystem;

// The ULL on the first factor makes the whole product 64 bits wide, which 64 * k_gib, or 2^36,
// needs.
constexpr std::uint64_t k_gib = 1024ULL * 1024 * 1024;

TEST(BuildMemory, TheTightestOfThePhysicalTheAddressSpaceAndTheControlGroupBounds) {
  // 10000 x 10000 samples take about 6.6 GiB to build (70 bytes each, as
  // measured with a margin), 11.4 GiB for a .kadu file (122 bytes each).
  const SyntheticProfileOptions big{.tiles = 10000, .samples_per_tile = 10000};
  // Sixty and fifty million samples lie on either side of a 6 GiB limit for a .kadu file: at 122
  // bytes each they take about 6.82 and 5.68 GiB. In columns alone, at 70 bytes each, sixty
  // million take about 3.91 GiB and fit.
  const SyntheticProfileOptions sixty_million{.tiles = 10000, .samples_per_tile = 6000};
  const SyntheticProfileOptions fifty_million{.tiles = 10000, .samples_per_tile = 5000};
  constexpr auto k_columns = BuildOutput::Columns;
  constexpr auto k_kadu_file = BuildOutput::KaduFile;
  struct Case {
    std::string_view name;
    SyntheticProfileOptions options;
    MemoryLimits limits;
    BuildOutput output;
    std::optional<std::string_view> refused_by;  // the bound the message names
  };
  // Where several bounds are set, the message must name the smallest: of 64, 6 and 2 GiB it is the
  // control group's 2.00. One sample under a limit of 1 MiB is refused although its own bytes
  // would fit, and that limit prints as 0.00 GiB. A control group of ~0ULL lies above the physical
  // memory and so must not decide anything.
  const Case cases[] = {
      {"fits in the machine",
       big,
       {.physical = 64 * k_gib, .address_space = {}, .control_group = {}},
       k_columns,
       std::nullopt},
      {"not in the machine",
       big,
       {.physical = 3 * k_gib, .address_space = {}, .control_group = {}},
       k_columns,
       "this machine's memory: 3.00 GiB"},
      {"ulimit -v below the machine",
       big,
       {.physical = 64 * k_gib, .address_space = 3 * k_gib, .control_group = {}},
       k_columns,
       "the address space ulimit -v allows: 3.00 GiB"},
      {"control group below both",
       big,
       {.physical = 64 * k_gib, .address_space = 6 * k_gib, .control_group = 2 * k_gib},
       k_columns,
       "the memory limit of this control group: 2.00 GiB"},
      // The columns alone (41 bytes a sample) would fit in 6 GiB; what
      // building takes at its peak does not.
      {"columns as they grow while built",
       big,
       {.physical = 64 * k_gib, .address_space = 6 * k_gib, .control_group = {}},
       k_columns,
       "the address space ulimit -v allows: 6.00 GiB"},
      {"with a .kadu file's message",
       big,
       {.physical = 64 * k_gib, .address_space = 6 * k_gib, .control_group = {}},
       k_kadu_file,
       "the address space ulimit -v allows: 6.00 GiB"},
      // Twice the columns would fit; the columns as built and the message
      // beside them (114 bytes a sample measured) would not.
      {"sixty million samples for a .kadu file",
       sixty_million,
       {.physical = 64 * k_gib, .address_space = 6 * k_gib, .control_group = {}},
       k_kadu_file,
       "the address space ulimit -v allows: 6.00 GiB"},
      {"sixty million samples in memory",
       sixty_million,
       {.physical = 64 * k_gib, .address_space = 6 * k_gib, .control_group = {}},
       k_columns,
       std::nullopt},
      {"fifty million samples for a .kadu file",
       fifty_million,
       {.physical = 64 * k_gib, .address_space = 6 * k_gib, .control_group = {}},
       k_kadu_file,
       std::nullopt},
      {"a limit below the program itself",
       SyntheticProfileOptions{.tiles = 1, .samples_per_tile = 1},
       {.physical = 64 * k_gib, .address_space = std::uint64_t{1} << 20, .control_group = {}},
       k_columns,
       "the address space ulimit -v allows: 0.00 GiB"},
      {"a control group above the machine",
       big,
       {.physical = 64 * k_gib, .address_space = {}, .control_group = ~0ULL},
       k_kadu_file,
       std::nullopt},
      {"no limit known", big, MemoryLimits{}, k_kadu_file, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto problem = build_memory_problem(c.options, c.output, c.limits);
    // Stops the test on a mismatch, because the block below reads c.refused_by whenever there is a
    // problem and an empty optional must not be dereferenced.
    ASSERT_EQ(problem.has_value(), c.refused_by.has_value()) << problem.value_or("");
    if (problem) {
      const std::uint64_t samples = std::uint64_t{c.options.tiles} * c.options.samples_per_tile;
      // The size needed, which follows this prefix, is not compared, so the bytes per sample can
      // be tuned without editing the messages here.
      EXPECT_TRUE(problem->starts_with(std::to_string(samples) + " samples need about "))
          << *problem;
      EXPECT_TRUE(problem->ends_with(*c.refused_by)) << *problem;
    }
  }
}

// A cgroup file system made of plain folders: what the mount table names.
class ControlGroups : public ::testing::Test {
 protected:
  // Creates the missing parent folders too, but writes a file in the last one alone. A second call
  // for the same file replaces its value.
  void limit(const fs::path& folder, const std::string& file, const std::string& value) const {
    fs::create_directories(scratch_ / folder);
    std::ofstream(scratch_ / folder / file) << value << "\n";
  }
  // A mount table line: `root` of the hierarchy shown at `folder`.
  std::string mount(std::string_view root, std::string_view folder, std::string_view type,
                    std::string_view options) const {
    // Follows the layout of /proc/self/mountinfo: root and mount point come before the lone dash,
    // file system type, source and super options after it. A v1 hierarchy names its controllers in
    // those last options, as in "rw,memory".
    return "35 31 0:32 " + std::string(root) + " " + (scratch_ / folder).string() +
           " rw,relatime shared:9 - " + std::string(type) + " " + std::string(type) + " " +
           std::string(options) + "\n";
  }
  kadu_package::testing::ScratchDirectory scratch_;
};

TEST_F(ControlGroups, TheLeastLimitOfTheGroupAndItsAncestors) {
  limit("v2", "memory.max", "max");
  // The one number in the v2 tree; b below it and the root above it both say "max", so it is found
  // only by walking up from b.
  limit("v2/a", "memory.max", "1073741824");
  limit("v2/a/b", "memory.max", "max");
  limit("v2/c", "memory.max", "max");
  limit("v1/x", "memory.limit_in_bytes", "536870912");
  limit("v1", "memory.limit_in_bytes", "9223372036854771712");  // v1's "none"
  const std::string v2 = mount("/", "v2", "cgroup2", "rw");
  // The mount shows /docker at the folder v1, so the group /docker/x is found at v1/x, with
  // /docker taken off its path.
  const std::string v1_subtree = mount("/docker", "v1", "cgroup", "rw,memory");
  // Shows the v2 folder, where /a does have a memory.max; it must not count here, as neither this
  // mount nor the group's line names the memory controller.
  const std::string v1_cpu = mount("/", "v2", "cgroup", "rw,cpu,cpuacct");
  struct Case {
    std::string_view name;
    std::string cgroups;
    std::string mounts;
    std::optional<std::uint64_t> want;
  };
  // For "0::/a/b" the files read max, 1073741824 and max from the group up to the root, so
  // 1073741824 holds. With both hierarchies mounted, v1/x adds 536870912, which is less and wins.
  const Case cases[] = {
      {"v2: an ancestor's limit holds", "0::/a/b\n", v2, 1073741824},
      {"v2: max all the way up", "0::/c\n", v2, std::nullopt},
      {"v2: a group with no folder takes the root's", "0::/gone\n", v2, std::nullopt},
      {"v1: a subtree mount", "4:memory:/docker/x\n", v1_subtree, 536870912},
      {"v1: a group outside the mounted subtree", "4:memory:/other/x\n", v1_subtree, std::nullopt},
      {"v1: a hierarchy without memory is not read", "3:cpu,cpuacct:/a\n", v1_cpu, std::nullopt},
      {"both: the least", "4:memory:/docker/x\n0::/a/b\n", v2 + v1_subtree, 536870912},
      {"nothing mounted", "0::/a/b\n", "", std::nullopt},
      {"empty tables", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(control_group_memory_limit(c.cgroups, c.mounts), c.want);
  }
}

}  // namespace
}  // namespace kadu_synth
