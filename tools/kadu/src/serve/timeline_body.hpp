#pragma once

// The binary body of /api/timeline: a timeline summary as little-endian
// typed arrays a page reads in place, each starting at a multiple of 8 bytes.
//
//   0  char[4] "KTL1"
//   4  u32 rows          8  u32 buckets       12 u32 kinds (4)
//   16 u32 value_bytes: 2, 4 or 8, the narrowest that holds every cycle value
//   20 u32 flags (bit 0: group cycles present)
//   24 u64 first_cycle   32 u64 bucket_cycles 40 u64 crop
//   48 u32 shared_base   52 u32 count_bytes: 2 or 4, the narrowest that holds
//                           every sample count and longest length
//   56 u32[rows] tile positions, padded with zeros to a multiple of 8 bytes
//   kind_cycles    [rows][buckets][kinds] of value_bytes, padded to 8
//   group_cycles   [rows][buckets] of value_bytes (only with flag bit 0), padded to 8
//   sample_counts  [rows][buckets] of count_bytes, padded to 8
//   longest_cycles [rows][buckets] of count_bytes, padded to 8

#include <kadu_profile/timeline.hpp>

#include <cstdint>
#include <string>

namespace kadu_tool::serve {

inline constexpr std::uint32_t k_timeline_has_group = 1;
inline constexpr std::size_t k_timeline_header_bytes = 56;

// `summary` as the body above; `has_group` when its request named a group.
[[nodiscard]] std::string timeline_body(const kadu_profile::TimelineSummary& summary,
                                        bool has_group);

}  // namespace kadu_tool::serve
