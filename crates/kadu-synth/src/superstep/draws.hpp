#pragma once

// Counter-based draws: every random figure of the superstep model is a hash
// of the seed and of the coordinates it belongs to (a stream, a tile, a
// superstep, a slot), never the next value of a sequence. So a figure never
// depends on how many others were drawn before it, and a change knob that
// adds or lengthens steps leaves every other step's draws alone.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <string_view>

namespace kadu_synth::superstep {

// SplitMix64's finaliser: a bijection of 64-bit words whose every output bit
// depends on every input bit.
[[nodiscard]] constexpr std::uint64_t mix(std::uint64_t word) noexcept {
  word += 0x9e3779b97f4a7c15U;
  word = (word ^ (word >> 30U)) * 0xbf58476d1ce4e5b9U;
  word = (word ^ (word >> 27U)) * 0x94d049bb133111ebU;
  return word ^ (word >> 31U);
}

// The hash of a seed and a list of coordinates; each coordinate passes
// through the mix before the next joins, so (1, 2) and (2, 1) differ.
[[nodiscard]] constexpr std::uint64_t hash(
    std::uint64_t seed, std::initializer_list<std::uint64_t> coordinates) noexcept {
  std::uint64_t state = mix(seed);
  for (const std::uint64_t coordinate : coordinates) {
    state = mix(state ^ coordinate);
  }
  return state;
}

// A text as one coordinate (FNV-1a over its bytes, then mixed).
[[nodiscard]] constexpr std::uint64_t text_key(std::string_view text) noexcept {
  std::uint64_t state = 0xcbf29ce484222325U;
  for (const char byte : text) {
    state = (state ^ static_cast<unsigned char>(byte)) * 0x100000001b3U;
  }
  return mix(state);
}

// A uniform draw in (0, 1) from the top 53 bits of `word`: never 0 or 1, so
// its logarithm is finite.
[[nodiscard]] constexpr double unit(std::uint64_t word) noexcept {
  constexpr double k_step = 1.0 / static_cast<double>(std::uint64_t{1} << 53U);
  return (static_cast<double>(word >> 11U) + 0.5) * k_step;
}

// A uniform whole number from `first` to `last`, both included (last >= first).
[[nodiscard]] constexpr std::uint32_t whole(std::uint64_t word, std::uint32_t first,
                                            std::uint32_t last) noexcept {
  // The high half times the span: no modulo bias worth a synthetic capture's notice.
  const std::uint64_t span = std::uint64_t{last} - first + 1;
  return first + static_cast<std::uint32_t>(((word >> 32U) * span) >> 32U);
}

// A standard normal draw (Box-Muller from two uniforms made of `word`); its
// magnitude stays below 8.6, as the uniforms stay 2^-54 from 0.
[[nodiscard]] inline double normal(std::uint64_t word) noexcept {
  const double radius = std::sqrt(-2.0 * std::log(unit(word)));
  return radius * std::cos(2.0 * std::numbers::pi * unit(mix(word)));
}

// A log-uniform draw from `low` to `high`.
[[nodiscard]] inline double log_uniform(std::uint64_t word, double low, double high) noexcept {
  return low * std::exp(std::log(high / low) * unit(word));
}

}  // namespace kadu_synth::superstep
