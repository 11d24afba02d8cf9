/*
 * Shows people at a terminal how far long work has come, on standard error. The constructor
 * settles through tells_terminal whether a Progress may draw at all and starts its clock; update()
 * then rewrites one line in place, and finish() or the destructor wipes it. They are tied by
 * shown_, which the first drawn line sets.
 */
#include "progress.hpp"

#include "cell.hpp"

#include <kadu_json/read_options.hpp>

#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>

namespace kadu_tool {
namespace {

constexpr auto k_quiet_period = std::chrono::milliseconds(500);
constexpr auto k_redraw_period = std::chrono::milliseconds(100);
constexpr double k_mebibyte = 1024.0 * 1024.0;

}  // namespace

bool tells_terminal(bool quiet) {
  return !quiet && ::isatty(STDERR_FILENO) == 1;
}

std::string written_summary(std::string_view destination, std::uint64_t samples,
                            std::uint64_t tiles, std::uint64_t bytes,
                            std::chrono::duration<double> took) {
  return fmt::format("wrote {} on {} to {}: {} in {:.2f} s", counted(samples, "sample", "samples"),
                     counted(tiles, "tile", "tiles"), destination, kadu_json::byte_size_text(bytes),
                     took.count());
}

Progress::Progress(std::string subject, bool quiet)
    : subject_(std::move(subject)),
      enabled_(tells_terminal(quiet)),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

Progress::~Progress() {
  finish();
}

void Progress::update(std::string_view stage, std::uint64_t done, std::uint64_t total) {
  if (!enabled_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // The redraw limit counts only once a line is shown, so the first update after the quiet period
  // draws at once. With updates at 450, 510, 560 and 620 ms, those at 510 and 620 draw; 560 comes
  // only 50 ms after the last.
  if (now - start_ < k_quiet_period || (shown_ && now - last_draw_ < k_redraw_period)) {
    return;
  }
  last_draw_ = now;
  shown_ = true;
  const double done_mib = static_cast<double>(done) / k_mebibyte;
  // \r returns to the line start and \x1b[K clears what a longer line left.
  if (total > 0) {
    const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total);
    fmt::print(stderr, "\rkadu: {} {}: {:.0f} of {:.0f} MiB ({:.0f} %)\x1b[K", stage, subject_,
               done_mib, static_cast<double>(total) / k_mebibyte, percent);
  } else {
    fmt::print(stderr, "\rkadu: {} {}: {:.0f} MiB\x1b[K", stage, subject_, done_mib);
  }
  std::fflush(stderr);
}

void Progress::finish() {
  // Clearing the flag lets the destructor follow an explicit finish() without erasing again.
  if (shown_) {
    fmt::print(stderr, "\r\x1b[K");
    std::fflush(stderr);
    shown_ = false;
  }
}

}  // namespace kadu_tool
