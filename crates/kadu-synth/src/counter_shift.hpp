#pragma once

// Where the synthetic captures start their 32-bit counters.

#include <cstdint>
#include <vector>

namespace kadu_synth {

// The shift of every tile's counter that makes the tiles ending last, about
// 1 % of them, pass 2^32 shortly before they end, given where each tile's
// counter ends from a common base of 0: both synthetic models wrap their
// counters this way so that readers meet a wrap in a realistic share of tiles.
[[nodiscard]] std::uint32_t counter_shift(std::vector<std::uint64_t> ends);

}  // namespace kadu_synth
