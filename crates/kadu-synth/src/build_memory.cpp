#include "kadu_synth/build_memory.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

namespace kadu_synth {
namespace {

namespace fs = std::filesystem;

// What building takes, measured as the peak address space (VmPeak) of
// `kadu generate` and kadu.generate from 1.5 to 5.9 million samples, each
// taken with a margin of about 6 %:
// - the columns as they grow while built: 63 to 66 bytes a sample, taken as 70;
constexpr std::uint64_t k_build_bytes_per_sample = 70;
// - a .kadu file's message, built whole in memory beside the columns before
//   it is written: the file's size, 49 bytes a sample, taken as 52;
constexpr std::uint64_t k_kadu_message_bytes_per_sample = 52;
// - the program, its libraries and stacks: 10 MiB, taken as 64 MiB.
constexpr std::uint64_t k_program_bytes = std::uint64_t{64} << 20;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

bool lists(std::string_view comma_separated, std::string_view word) {
  const auto words = split(comma_separated, ',');
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A limit file's value: a decimal count of bytes, or "max" for none.
std::optional<std::uint64_t> limit_value(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  std::uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;  // "max", or nothing we understand
  }
  return bytes;
}

// The text of a small file (limits, /proc tables); nothing when it cannot be
// read.
std::optional<std::string> small_file_text(const fs::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  std::string text;
  std::array<char, 4096> block{};
  for (;;) {
    const ssize_t got = ::read(descriptor, block.data(), block.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      ::close(descriptor);
      return got == 0 ? std::optional(std::move(text)) : std::nullopt;
    }
    // read() returns at most the block's size.
    text.append(block.data(), static_cast<std::size_t>(got));
  }
}

std::optional<std::uint64_t> read_limit(const fs::path& file) {
  const auto text = small_file_text(file);
  return text ? limit_value(*text) : std::nullopt;
}

std::optional<std::uint64_t> least(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (a && b) {
    return std::min(*a, *b);
  }
  return a ? a : b;
}

// Where a hierarchy is mounted: the folder, and the group it shows at that
// folder (not "/" under a cgroup namespace or a bind mount of a subtree).
struct Mount {
  fs::path folder;
  std::string_view root;
};

// The mount of cgroup v2 (for `controller` empty) or of the v1 hierarchy
// holding `controller`, from /proc/self/mountinfo's lines:
// "ID PARENT MAJ:MIN ROOT FOLDER OPTIONS [TAGS...] - TYPE SOURCE SUPER".
std::optional<Mount> mount_of(std::string_view mount_table, std::string_view controller) {
  for (const std::string_view line : split(mount_table, '\n')) {
    const auto fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) {
      continue;
    }
    const std::string_view type = dash[1];
    const bool found =
        controller.empty() ? type == "cgroup2" : type == "cgroup" && lists(dash[3], controller);
    if (found) {
      return Mount{fs::path(fields[4]), fields[3]};
    }
  }
  return std::nullopt;
}

// The least `file` of the group `group` and its ancestors under `mount`.
std::optional<std::uint64_t> least_along(const Mount& mount, std::string_view group,
                                         std::string_view file) {
  if (mount.root != "/") {
    // A group outside the mounted subtree has no folder here.
    if (!group.starts_with(mount.root) ||
        (group.size() > mount.root.size() && group[mount.root.size()] != '/')) {
      return std::nullopt;
    }
    group.remove_prefix(mount.root.size());
  }
  std::optional<std::uint64_t> found;
  fs::path relative = fs::path(group).relative_path();
  for (;;) {
    found = least(found, read_limit(mount.folder / relative / file));
    if (relative.empty()) {
      return found;
    }
    relative = relative.parent_path();
  }
}

}  // namespace

std::optional<MemoryBound> tightest_bound(const MemoryLimits& limits) {
  std::optional<MemoryBound> bound;
  const std::array candidates = {
      std::pair{limits.physical, std::string_view("this machine's memory")},
      std::pair{limits.address_space, std::string_view("the address space ulimit -v allows")},
      std::pair{limits.control_group, std::string_view("the memory limit of this control group")},
  };
  for (const auto& [bytes, source] : candidates) {
    if (bytes && (!bound || *bytes < bound->bytes)) {
      bound = MemoryBound{*bytes, source};
    }
  }
  return bound;
}

std::optional<std::uint64_t> control_group_memory_limit(std::string_view cgroup_table,
                                                        std::string_view mount_table) {
  std::optional<std::uint64_t> found;
  // Lines "ID:CONTROLLERS:GROUP"; v2's has ID 0 and no controllers.
  for (const std::string_view line : split(cgroup_table, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
      continue;
    }
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    const bool version_2 = controllers.empty();
    if (!version_2 && !lists(controllers, "memory")) {
      continue;
    }
    if (auto mount = mount_of(mount_table, version_2 ? "" : "memory")) {
      found = least(found,
                    least_along(*mount, group, version_2 ? "memory.max" : "memory.limit_in_bytes"));
    }
  }
  return found;
}

MemoryLimits process_memory_limits() {
  MemoryLimits limits;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_bytes = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page_bytes > 0) {
    // Both positive longs: their product is a machine's memory, far below 2^64.
    limits.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_bytes);
  }
  struct rlimit address_space {};
  if (::getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
    limits.address_space = static_cast<std::uint64_t>(address_space.rlim_cur);
  }
  limits.control_group =
      control_group_memory_limit(small_file_text("/proc/self/cgroup").value_or(""),
                                 small_file_text("/proc/self/mountinfo").value_or(""));
  return limits;
}

std::uint64_t build_bytes_per_sample(BuildOutput output) {
  return k_build_bytes_per_sample +
         (output == BuildOutput::KaduFile ? k_kadu_message_bytes_per_sample : 0);
}

std::optional<std::string> build_memory_problem(const SyntheticProfileOptions& options,
                                                BuildOutput output, const MemoryLimits& limits) {
  const auto bound = tightest_bound(limits);
  // Both counts are 32-bit, so their product fits in 64 bits; the bytes they
  // take may not, so the bound is divided instead.
  const std::uint64_t samples = std::uint64_t{options.tiles} * options.samples_per_tile;
  const std::uint64_t per_sample = build_bytes_per_sample(output);
  if (!bound || (bound->bytes >= k_program_bytes &&
                 samples <= (bound->bytes - k_program_bytes) / per_sample)) {
    return std::nullopt;
  }
  constexpr double k_gibibyte = 1024.0 * 1024.0 * 1024.0;
  const double needed = static_cast<double>(samples) * static_cast<double>(per_sample) +
                        static_cast<double>(k_program_bytes);
  std::array<char, 256> text{};
  std::snprintf(text.data(), text.size(),
                "%llu samples need about %.2f GiB of memory to build (%llu bytes each%s), "
                "more than %.*s: %.2f GiB",
                static_cast<unsigned long long>(samples), needed / k_gibibyte,
                static_cast<unsigned long long>(per_sample),
                output == BuildOutput::KaduFile ? ", with the .kadu file's message" : "",
                static_cast<int>(bound->source.size()), bound->source.data(),
                static_cast<double>(bound->bytes) / k_gibibyte);
  return std::string(text.data());
}

}  // namespace kadu_synth
