#include "trace_times.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

namespace kadu_tool {

double microseconds_read(std::uint64_t nanoseconds) {
  // Parsing the very text written, rather than dividing by 1000.0, stays
  // right beyond 2^53 nanoseconds, where the division would round twice.
  std::array<char, 32> text{};
  const auto end =
      fmt::format_to_n(text.data(), text.size(), "{}.{:03}", nanoseconds / 1000, nanoseconds % 1000)
          .out;
  double microseconds = 0;
  std::from_chars(text.data(), end, microseconds);
  return microseconds;
}

double event_duration(double start, double end) {
  // The rounded difference d = end - start is off by at most half a unit in
  // its last place, which is no coarser than end's, so start + d rounds to
  // end except at an exact tie; there it rounds one unit past end or before
  // it, and one step down ends the event before end instead of after.
  double duration = end - start;
  while (duration > 0 && start + duration > end) {
    duration = std::nextafter(duration, 0.0);
  }
  return duration;
}

}  // namespace kadu_tool
