#pragma once

#include <cstdint>

namespace kadu_tool {

// Trace Event viewers read `ts` and `dur` as doubles in microseconds and
// place an event's end at ts + dur, added in double arithmetic. A sample that
// ends where the next begins must end at exactly the double the next one's
// `ts` reads as, or the viewer draws the next sample nested in it.

// The double a reader gets from `nanoseconds` written in microseconds with
// three decimals (JsonWriter::decimal(nanoseconds, 3)): the decimal rounded
// once to the nearest double, as a correct parser rounds it.
[[nodiscard]] double microseconds_read(std::uint64_t nanoseconds);

// The `dur` to write for an event from `start` to `end` (doubles as read,
// start <= end) so that start + dur, added in double arithmetic, is `end`
// exactly whenever some double makes it so, and is never past `end`. No
// double does only at a rounding tie (rare: an event longer than the time
// before it); the event then ends one unit in the last place before `end`.
[[nodiscard]] double event_duration(double start, double end);

}  // namespace kadu_tool
