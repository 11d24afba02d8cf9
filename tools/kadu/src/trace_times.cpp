#include "trace_times.hpp"

#include <cassert>
#include <cmath>

namespace kadu_tool {
namespace {

// Products of a cycle count, 10^6 and a power of two need more than 64 bits.
__extension__ using Wide = unsigned __int128;

constexpr Wide k_microseconds_per_second = 1000000;

// Whether a step of 2^-exponent microseconds is no longer than a cycle at
// `clock_hz`: 2^exponent * 10^6 >= clock_hz, in exact integers.
bool step_fits_a_cycle(int exponent, std::uint64_t clock_hz) {
  if (exponent >= 0) {
    return (k_microseconds_per_second << exponent) >= clock_hz;
  }
  return k_microseconds_per_second >= (static_cast<Wide>(clock_hz) << -exponent);
}

}  // namespace

TraceClock::TraceClock(std::uint64_t clock_hz) noexcept : clock_hz_(clock_hz), exponent_(-20) {
  assert(clock_hz > 0);
  // From a step of 2^20 us (over a second: longer than a cycle at any clock
  // of at least 1 Hz) down to the first that fits; 2^45 steps per
  // microsecond fit the fastest 64-bit clock.
  while (!step_fits_a_cycle(exponent_, clock_hz_)) {
    ++exponent_;
  }
}

std::uint64_t TraceClock::steps(std::uint64_t cycles) const noexcept {
  assert(cycles < (std::uint64_t{1} << 40));
  // cycles * 2^exponent * 10^6 / clock_hz, rounded once; below 2^40 * 2^65
  // for every exponent the constructor picks.
  Wide numerator = static_cast<Wide>(cycles) * k_microseconds_per_second;
  Wide denominator = clock_hz_;
  if (exponent_ >= 0) {
    numerator <<= exponent_;
  } else {
    denominator <<= -exponent_;
  }
  // The step is the coarsest that fits a cycle, so the ratio is below 2 and
  // the result below 2^41.
  return static_cast<std::uint64_t>((numerator + denominator / 2) / denominator);
}

double TraceClock::microseconds(std::uint64_t steps) const noexcept {
  // Exact: steps has at most 53 significant bits, and scaling by a power of
  // two only moves the exponent.
  return std::ldexp(static_cast<double>(steps), -exponent_);
}

}  // namespace kadu_tool
