#pragma once

#include <cstdint>

namespace kadu_tool {

// Trace Event viewers read `ts` and `dur` as doubles in microseconds and
// work on them in double arithmetic: one places an event's end at ts + dur,
// another first subtracts the smallest ts of a track and then adds dur. A
// sample that ends where the next begins must end exactly where the next one
// starts under every such sum and difference, or the viewer draws the next
// sample nested in it (a staircase).
//
// So every time is a whole number of steps of 2^-exponent microseconds (a
// dyadic grid), the step no longer than one cycle, and every time below 2^53
// steps: sums and differences of such times are exact in doubles, and each
// time is written in the shortest text that reads back as that double.
class TraceClock {
 public:
  // The grid for a clock of `clock_hz` (above 0) cycles per second: the
  // coarsest step of 2^-exponent microseconds that is no longer than a cycle.
  explicit TraceClock(std::uint64_t clock_hz) noexcept;

  // Steps from the origin to `cycles`, rounded to the nearest step (a half
  // rounds up). Distinct cycles give distinct steps, as a step is no longer
  // than a cycle. `cycles` below 2^40, as offsets on any time base are (the
  // readings are 32-bit), keep the result below 2^41 steps.
  [[nodiscard]] std::uint64_t steps(std::uint64_t cycles) const noexcept;

  // `steps` in microseconds, exactly (for steps below 2^53).
  [[nodiscard]] double microseconds(std::uint64_t steps) const noexcept;

  // The grid's step is 2^-exponent microseconds (negative for clocks slower
  // than 1 MHz).
  [[nodiscard]] int exponent() const noexcept { return exponent_; }

 private:
  std::uint64_t clock_hz_;
  int exponent_;
};

}  // namespace kadu_tool
