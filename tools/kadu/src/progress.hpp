#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kadu_tool {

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
