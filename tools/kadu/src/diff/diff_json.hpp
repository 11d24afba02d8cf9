#pragma once

// A diff as one JSON document: what `kadu diff --format json` prints and the
// explorer's comparison answers, byte for byte.

#include <kadu_profile/diff.hpp>
#include <kadu_profile/kadu_profile.hpp>

#include <string>

namespace kadu_tool {

// What each side of a diff is called in its heading: the capture's (or the
// database's) file as given, "-" for standard input.
struct DiffNames {
  std::string base;
  std::string changed;
};

// `diff` indented by two spaces: "base" and "new" (each side's capture name,
// clock, tiles, samples, span and ranking-figure total), "ranking_figure",
// "group_by", "test" (method, correction, alpha, least samples, tested
// groups), then "groups" in the diff's order, each with its name,
// dimensions, status, both figures, the signed change and percent (null
// when the base is 0), each side's group as `kadu query --format json`
// writes it (null when absent), and its test (null when untested).
[[nodiscard]] std::string render_diff_json(const kadu_profile::DiffReport& diff,
                                           const DiffNames& names);

// Both calibration databases of a key diff.
struct CalibrationSides {
  const kadu_profile::CalibrationDatabase& base;
  const kadu_profile::CalibrationDatabase& changed;
};

// The key diff `diff` of `databases`, indented by two spaces: "base" and
// "new" (database file, target, build, clock), "test" (as render_diff_json,
// with "tested_keys"), then "keys" in the diff's order, each with its kernel,
// dimensions, status, each side's measurement as the calibration document
// holds it (null when absent), the signed median change and percent, and
// its test (null when untested).
[[nodiscard]] std::string render_key_diff_json(const kadu_profile::CalibrationDiff& diff,
                                               const CalibrationSides& databases,
                                               const DiffNames& names,
                                               const kadu_profile::DiffOptions& options);

}  // namespace kadu_tool
