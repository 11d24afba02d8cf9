#pragma once

#include "kadu_synth/synthetic_profile.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kadu_synth {

// The bounds on the memory this process may take, in bytes; each is absent
// where none is set or it cannot be read.
struct MemoryLimits {
  std::optional<std::uint64_t> physical;       // the machine's memory
  std::optional<std::uint64_t> address_space;  // RLIMIT_AS (ulimit -v)
  std::optional<std::uint64_t> control_group;  // the process's cgroup and its ancestors
};

// The least of `limits`, and what sets it, for messages ("this machine's
// memory", ...); nothing when no limit is known.
struct MemoryBound {
  std::uint64_t bytes = 0;
  std::string_view source;
};
[[nodiscard]] std::optional<MemoryBound> tightest_bound(const MemoryLimits& limits);

// The least memory limit of the control groups listed by `cgroup_table` (the
// text of /proc/self/cgroup) and their ancestors: cgroup v2's memory.max
// ("max" is none) and v1's memory.limit_in_bytes, found through the mounts of
// `mount_table` (the text of /proc/self/mountinfo). Nothing when no group
// sets a limit or none can be read.
[[nodiscard]] std::optional<std::uint64_t> control_group_memory_limit(std::string_view cgroup_table,
                                                                      std::string_view mount_table);

// This process's limits: physical pages, getrlimit(RLIMIT_AS) and its
// control groups as /proc/self says.
[[nodiscard]] MemoryLimits process_memory_limits();

// What a built profile is for: kept in memory (and written as JSON, which
// streams), or written as a .kadu file, whose message is built whole first.
enum class BuildOutput { Columns, KaduFile };

// The bytes of memory each sample takes at the peak of building for
// `output`, as measured with a margin.
[[nodiscard]] std::uint64_t build_bytes_per_sample(BuildOutput output);

// Why the profile `options` describe cannot be built for `output` within
// `limits` (a message naming the tightest bound); nothing when it may.
// Judged from the counts alone, before building.
[[nodiscard]] std::optional<std::string> build_memory_problem(
    const SyntheticProfileOptions& options, BuildOutput output, const MemoryLimits& limits);

}  // namespace kadu_synth
