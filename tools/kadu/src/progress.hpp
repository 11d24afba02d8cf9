#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kadu_tool {

// Whether what only people read (progress lines, the closing summary of a
// written profile) goes to standard error: when it is a terminal, unless
// `quiet` (--quiet). Like zstd's, a script's standard error stays clean.
[[nodiscard]] bool tells_terminal(bool quiet);

// The closing line of a command that wrote a profile, without "kadu: ":
// 'wrote 400 samples on 8 tiles to "out.json.zst": 1.2 MiB in 0.31 s'.
// `destination` is already quoted, or says what it is ("standard output").
[[nodiscard]] std::string written_summary(std::string_view destination, std::uint64_t samples,
                                          std::uint64_t tiles, std::uint64_t bytes,
                                          std::chrono::duration<double> took);

// A one-line progress display on standard error for work that runs long:
// silent unless standard error is a terminal, and silent for the first half
// second, so short runs and redirected output never see it; `quiet`
// (--quiet) silences it everywhere. The line is redrawn at most ten times a
// second and erased by finish() or destruction.
class Progress {
 public:
  explicit Progress(std::string subject, bool quiet = false);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  // `done` of `total` units of `stage` (total 0: unknown), shown in MiB.
  void update(std::string_view stage, std::uint64_t done, std::uint64_t total);
  void finish();

 private:
  std::string subject_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace kadu_tool
