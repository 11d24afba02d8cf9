/*
 * Supplies the server tests with generated captures and with a decoder for the binary timeline
 * body. The captures are built on first use and then shared by the whole test program, so an
 * answer asked for directly and one fetched from a server rest on the same data. decode_timeline()
 * walks the body with read_at(), which reports a read beyond the end as a test failure and goes on
 * with zero. It then expects to finish exactly at the end of the body.
 */
#pragma once

// Captures and readers the explorer's server tests share.

#include "serve/exchange.hpp"
#include "serve/timeline_body.hpp"

#include <kadu_package/kadu_package.hpp>
#include <kadu_synth/synthetic_profile.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace kadu_tool::testing {

// Two small generated captures, the second with a counter that wraps.
inline const std::vector<serve::Capture>& served_captures() {
  static const std::vector<serve::Capture> captures = [] {
    kadu_synth::SyntheticProfileOptions one;
    one.tiles = 12;
    one.samples_per_tile = 60;
    kadu_synth::SyntheticProfileOptions two;
    two.tiles = 5;
    two.samples_per_tile = 40;
    two.seed = 7;
    // The first is served as `kadu serve` serves it, with its timeline
    // index; the second without, so both ways of summarising are checked.
    std::vector<serve::Capture> served;
    served.push_back(
        serve::indexed_capture("one.kadu", kadu_synth::synthetic_columnar_profile(one)));
    served.push_back({"two.kadu", kadu_synth::synthetic_columnar_profile(two), nullptr,
                      serve::CompareSide::None});
    return served;
  }();
  return captures;
}

// A compared pair as `kadu serve BASE --compare NEW` serves it: two
// generated captures of other seeds, the new one with two tiles more.
inline const std::vector<serve::Capture>& compared_captures() {
  static const std::vector<serve::Capture> captures = [] {
    kadu_synth::SyntheticProfileOptions base;
    base.tiles = 6;
    base.samples_per_tile = 50;
    base.seed = 3;
    // Copied from the base before tiles and seed are changed, so both captures keep the same
    // samples per tile.
    kadu_synth::SyntheticProfileOptions changed = base;
    changed.tiles = 8;
    changed.seed = 4;
    std::vector<serve::Capture> served;
    served.push_back(serve::indexed_capture(
        "base.kadu", kadu_synth::synthetic_columnar_profile(base), serve::CompareSide::Base));
    served.push_back(serve::indexed_capture(
        "new.kadu", kadu_synth::synthetic_columnar_profile(changed), serve::CompareSide::Changed));
    return served;
  }();
  return captures;
}

// The timeline body read back field by field, as a page reads it.
struct DecodedTimeline {
  // The vectors are sized by these counts: kind_cycles holds rows × buckets × kinds values, and
  // the other per-cell vectors rows × buckets. group_cycles stays empty unless the flag for it is
  // set.
  std::uint32_t rows = 0, buckets = 0, kinds = 0, value_bytes = 0, flags = 0, count_bytes = 0;
  std::uint64_t first_cycle = 0, bucket_cycles = 0, crop = 0;
  std::uint32_t shared_base = 0;
  std::vector<std::uint32_t> tiles;
  std::vector<std::uint64_t> kind_cycles, group_cycles;
  std::vector<std::uint32_t> sample_counts, longest_cycles;
};

template <class Value>
Value read_at(const std::string& body, std::size_t at) {
  Value value{};
  // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. The test
  // below still guards the copy, and memcpy allows any offset, aligned or not.
  EXPECT_LE(at + sizeof(Value), body.size());
  if (at + sizeof(Value) <= body.size()) {
    std::memcpy(&value, body.data() + at, sizeof(Value));
  }
  return value;
}

inline DecodedTimeline decode_timeline(const std::string& body) {
  DecodedTimeline out;
  EXPECT_EQ(body.substr(0, 4), "KTL1");
  out.rows = read_at<std::uint32_t>(body, 4);
  out.buckets = read_at<std::uint32_t>(body, 8);
  out.kinds = read_at<std::uint32_t>(body, 12);
  out.value_bytes = read_at<std::uint32_t>(body, 16);
  out.flags = read_at<std::uint32_t>(body, 20);
  out.first_cycle = read_at<std::uint64_t>(body, 24);
  out.bucket_cycles = read_at<std::uint64_t>(body, 32);
  out.crop = read_at<std::uint64_t>(body, 40);
  out.shared_base = read_at<std::uint32_t>(body, 48);
  out.count_bytes = read_at<std::uint32_t>(body, 52);
  std::size_t at = 56;
  // Rounds up to a multiple of 8: with three rows the tiles end at 56 + 12 = 68, and the next
  // section starts at 72.
  const auto pad = [&at] { at = (at + 7) / 8 * 8; };
  for (std::uint32_t row = 0; row < out.rows; ++row, at += 4) {
    out.tiles.push_back(read_at<std::uint32_t>(body, at));
  }
  pad();
  // Widened before multiplying, so that the product is not cut to 32 bits.
  const std::size_t cells = std::size_t{out.rows} * out.buckets;
  const auto values = [&](std::size_t count, std::uint32_t width, auto& into) {
    using Value = typename std::remove_reference_t<decltype(into)>::value_type;
    for (std::size_t index = 0; index < count; ++index, at += width) {
      // The 8-byte case needs the cast because the lambda is also compiled for vectors of 32-bit
      // values, where braces would reject the narrowing.
      into.push_back(width == 2   ? Value{read_at<std::uint16_t>(body, at)}
                     : width == 4 ? Value{read_at<std::uint32_t>(body, at)}
                                  : static_cast<Value>(read_at<std::uint64_t>(body, at)));
    }
    pad();
  };
  EXPECT_TRUE(out.value_bytes == 2 || out.value_bytes == 4 || out.value_bytes == 8);
  EXPECT_TRUE(out.count_bytes == 2 || out.count_bytes == 4);
  values(cells * out.kinds, out.value_bytes, out.kind_cycles);
  // The group section is there only when its flag is set; reading it regardless would shift both
  // sections that follow.
  if ((out.flags & serve::k_timeline_has_group) != 0) {
    values(cells, out.value_bytes, out.group_cycles);
  }
  values(cells, out.count_bytes, out.sample_counts);
  values(cells, out.count_bytes, out.longest_cycles);
  // Catches both leftover bytes and a missing final padding.
  EXPECT_EQ(at, body.size());
  return out;
}

}  // namespace kadu_tool::testing
