#pragma once

#include <kadu_package/kadu_package.hpp>

#include <cstdint>

namespace kadu_synth {

struct SyntheticProfileOptions {
  std::uint32_t tiles = 16;
  std::uint32_t samples_per_tile = 100;
  std::uint64_t seed = 1;
  std::uint64_t clock_hz = 1850000000;
};

// A profile shaped like a real capture, the same for the same options: about
// 60 % compute over 36 kernels, then exchange (carrying 2 to 6 activities),
// synchronization and idle steps; phases that advance every few samples over
// three epochs; "block" and "invocations" metadata on every step; contiguous
// samples of 1 to 2000 cycles per tile after an entry skew of 1000 to 10000
// cycles; counters offset so that about 1 % of tiles wrap past 2^32 near
// their end. Built column by column with no allocation per sample; equal to
// to_columnar(synthetic_profile(options)), text ids included.
[[nodiscard]] kadu_package::ColumnarProfile synthetic_columnar_profile(
    const SyntheticProfileOptions& options);

// The same profile as records: to_report(synthetic_columnar_profile(options)).
[[nodiscard]] kadu_package::ProfileReport synthetic_profile(const SyntheticProfileOptions& options);

// A sample no field of which is longer, written in any profile form, than
// the same field of any sample the generator makes: an idle step with the
// shortest texts, metadata values and numbers, and no activities. A lower
// bound on the size of a generated profile's files, before building it.
[[nodiscard]] kadu_package::CycleSample smallest_synthetic_sample();

}  // namespace kadu_synth
