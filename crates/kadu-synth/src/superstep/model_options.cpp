/*
 * Checks the options of a superstep capture and answers questions about it, such as its kernels,
 * hot tiles and counts, from the workload's program without building samples. Each check returns a
 * message for the first problem it finds, or nothing. superstep_model_problem runs them in a fixed
 * order: added kernels, slower kernels, slower tiles, and last the sample count, which is computed
 * with the added kernels in place.
 */
#include "kadu_synth/superstep_model.hpp"

#include "workload.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

namespace kadu_synth {
namespace {

using superstep::k_max_added_kernels;

// A name as a message repeats it: in quotes, cut after 64 bytes so that a
// message never grows with its input. Whoever prints the message makes it
// printable.
std::string quoted(std::string_view name) {
  constexpr std::size_t k_shown = 64;
  // A name of 70 bytes shows its first 64 and then three dots inside the closing quote; one of
  // exactly 64 is shown whole.
  return '"' + std::string(name.substr(0, k_shown)) + (name.size() > k_shown ? "...\"" : "\"");
}

// A byte that would break or act on a line of text: C0 controls and DEL.
bool control_byte(char byte) {
  // Where char is signed, a byte of 0x80 or more would be negative and pass for a control; the
  // cast keeps UTF-8 names valid.
  const auto value = static_cast<unsigned char>(byte);
  return value < 0x20 || value == 0x7f;
}

// The names in byte order, comma-separated.
std::string join(std::vector<std::string> names) {
  // The names are taken by value, so sorting leaves the caller's order of first use as it was.
  std::ranges::sort(names);
  std::string joined;
  for (const std::string& name : names) {
    joined += (joined.empty() ? "" : ", ") + name;
  }
  return joined;
}

std::optional<std::string> percent_problem(const std::string& what, double percent) {
  // A percent of -100 would leave a step no length at all, and the finite test turns away NaN and
  // the infinities. The upper end is included: 1000 makes a step 11 times as long.
  if (std::isfinite(percent) && percent > -100 && percent <= k_max_slowdown_percent) {
    return std::nullopt;
  }
  // Through int the limit prints as 1000, not 1000.000000.
  return what + ": the percent must lie above -100 and at most " +
         std::to_string(static_cast<int>(k_max_slowdown_percent));
}

std::optional<std::string> added_kernel_problem(const std::string& name,
                                                const std::vector<std::string>& runs) {
  const std::string shown = quoted(name);
  if (name.empty()) {
    return std::string("an added kernel needs a name");
  }
  if (std::ranges::any_of(name, control_byte)) {
    return "added kernel " + shown + ": a name holds no control character";
  }
  if (std::ranges::find(runs, name) != runs.end()) {
    return "added kernel " + shown + ": the workload runs it already";
  }
  return std::nullopt;
}

std::optional<std::string> added_kernels_problem(const SuperstepModelOptions& options,
                                                 const std::vector<std::string>& runs) {
  // The cap comes first, so the loop below never walks an overlong list.
  if (options.added_kernels.size() > k_max_added_kernels) {
    return "at most " + std::to_string(k_max_added_kernels) + " kernels can be added";
  }
  std::set<std::string> seen;
  for (const std::string& name : options.added_kernels) {
    if (auto problem = added_kernel_problem(name, runs)) {
      return problem;
    }
    // insert reports false when the name is already in the set, which is how a repeat is found.
    if (!seen.insert(name).second) {
      return "added kernel " + quoted(name) + " is given twice";
    }
  }
  return std::nullopt;
}

std::optional<std::string> slower_kernels_problem(const SuperstepModelOptions& options,
                                                  const std::vector<std::string>& runs) {
  std::set<std::string> seen;
  for (const KernelSlowdown& slowdown : options.slower_kernels) {
    const std::string what = "slower kernel " + quoted(slowdown.kernel);
    // A slowdown may also name a kernel that these same options add, so both lists are searched.
    // The message lists only the workload's own kernels.
    if (std::ranges::find(runs, slowdown.kernel) == runs.end() &&
        std::ranges::find(options.added_kernels, slowdown.kernel) == options.added_kernels.end()) {
      return what + ": workload " + std::to_string(options.workload) +
             " runs no such kernel; it runs " + join(runs);
    }
    if (auto problem = percent_problem(what, slowdown.percent)) {
      return problem;
    }
    if (!seen.insert(slowdown.kernel).second) {
      return what + " is given twice";
    }
  }
  return std::nullopt;
}

std::optional<std::string> slower_tiles_problem(const SuperstepModelOptions& options) {
  std::set<std::uint32_t> seen;
  for (const TileSlowdown& slowdown : options.slower_tiles) {
    const std::string what = "slower tile " + std::to_string(slowdown.tile);
    if (slowdown.tile >= options.tiles) {
      // The max keeps a capture of 0 tiles from wrapping the last tile number to 4294967295.
      return what + ": the capture has " + std::to_string(options.tiles) + " tiles, 0 to " +
             std::to_string(std::max<std::uint32_t>(options.tiles, 1) - 1);
    }
    if (auto problem = percent_problem(what, slowdown.percent)) {
      return problem;
    }
    if (!seen.insert(slowdown.tile).second) {
      return what + " is given twice";
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> superstep_model_kernels(std::uint64_t workload) {
  // Only the workload is passed, so kernels added by a caller's options never appear here; the
  // checks rely on that to tell added names from the workload's own.
  const superstep::Workload model = superstep::make_workload({.workload = workload});
  std::vector<std::string> names;
  for (const superstep::Superstep& step : model.body) {
    for (const superstep::Slot& slot : step.slots) {
      const std::string& name = model.kernels[slot.kernel].name;
      // A linear search of the names found so far keeps them in order of first use, which a sorted
      // set would lose.
      if (std::ranges::find(names, name) == names.end()) {
        names.push_back(name);
      }
    }
  }
  return names;
}

std::vector<std::uint32_t> superstep_hot_tiles(std::uint64_t workload, std::uint32_t tiles) {
  const std::vector<bool> flags = superstep::hot_tiles(workload, tiles);
  std::vector<std::uint32_t> hot;
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    if (flags[tile]) {
      hot.push_back(tile);
    }
  }
  return hot;
}

SuperstepCounts superstep_counts(const SuperstepModelOptions& options) {
  std::vector<superstep::Superstep> body = superstep::program_body(options.workload);
  // The number of supersteps is fixed from the body without added kernels, before the body is
  // replaced below. Added kernels therefore raise the samples per tile and leave the supersteps as
  // they were.
  const std::uint64_t supersteps = superstep::superstep_count(body, options.samples_per_tile);
  if (!options.added_kernels.empty()) {
    body = superstep::make_workload(
               {.workload = options.workload, .added_kernels = options.added_kernels})
               .body;
  }
  return {.supersteps = supersteps,
          .samples_per_tile = superstep::samples_per_tile(body, supersteps)};
}

std::optional<std::string> superstep_model_problem(const SuperstepModelOptions& options) {
  const std::vector<std::string> runs = superstep_model_kernels(options.workload);
  // Added kernels are checked before slower ones, since a slowdown may refer to an added name, and
  // before the counts, which build a workload from those names.
  if (auto problem = added_kernels_problem(options, runs)) {
    return problem;
  }
  if (auto problem = slower_kernels_problem(options, runs)) {
    return problem;
  }
  if (auto problem = slower_tiles_problem(options)) {
    return problem;
  }
  // The count is kept in 64 bits so that a total beyond the 32-bit limit is seen here and does not
  // wrap; exactly 4294967295 is still accepted.
  const std::uint64_t samples = superstep_counts(options).samples_per_tile;
  if (samples > std::numeric_limits<std::uint32_t>::max()) {
    return "the added kernels make " + std::to_string(samples) +
           " samples per tile, more than a tile holds (4294967295)";
  }
  return std::nullopt;
}

}  // namespace kadu_synth
