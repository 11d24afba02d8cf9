/*
 * Builds small fixed reports by hand, each around one timing or grouping case, with raw counter
 * readings for starts and ends.
 */
#include "testing/scenario_reports.hpp"

#include <kadu_package/testing/sample_builder.hpp>

namespace kadu_profile::testing {

using kadu_package::testing::sample;

// The exchanges last 50 and 30 cycles but both end at 150, which lines up the compute steps.
ProfileReport skewed_entry_report() {
  return ProfileReport{
      .clock_hz = 1000000000,
      .tiles = {{2,
                 {sample(0, ProfileStepKind::Exchange, "", 100, 150),
                  sample(1, ProfileStepKind::Compute, "gemm", 150, 160)}},
                {3,
                 {sample(0, ProfileStepKind::Exchange, "", 120, 150),
                  sample(1, ProfileStepKind::Compute, "gemm", 150, 160)}}},
  };
}

// The first start is 5 below 2^32, so in 32-bit arithmetic the step to 5 lasts 10 cycles.
ProfileReport wrapped_counter_report() {
  return ProfileReport{
      .clock_hz = 1500000000,
      .tiles = {{9,
                 {sample(0, ProfileStepKind::Exchange, "", 4294967291U, 5),
                  sample(1, ProfileStepKind::Compute, "add", 5, 15)}}},
  };
}

ProfileReport two_block_report() {
  return ProfileReport{
      .clock_hz = 1000000000,
      .tiles = {{1,
                 {sample(0, ProfileStepKind::Compute, "add", 0, 10),
                  sample(1, ProfileStepKind::Compute, "add", 10, 30)}}},
  };
}

// The two samples share a kernel but have different phases, 0 and 1.
ProfileReport parallel_kernel_report() {
  return ProfileReport{
      .clock_hz = 1000000000,
      .tiles = {{2, {sample(0, ProfileStepKind::Compute, "add", 100, 120)}},
                {3, {sample(1, ProfileStepKind::Compute, "add", 100, 130)}}},
  };
}

// All four samples use phase 0, so only their tile and time tell them apart.
ProfileReport sequential_repeats_report() {
  return ProfileReport{
      .clock_hz = 1000000000,
      .tiles = {{2,
                 {sample(0, ProfileStepKind::Compute, "gemm", 100, 110),
                  sample(0, ProfileStepKind::Compute, "gemm", 110, 120)}},
                {3,
                 {sample(0, ProfileStepKind::Compute, "gemm", 100, 108),
                  sample(0, ProfileStepKind::Compute, "gemm", 108, 116)}}},
  };
}

ProfileReport merged_invocations_report() {
  CycleSample first = sample(0, ProfileStepKind::Compute, "gemm-f16", 10, 50);
  first.step.metadata.push_back({"kernelSpec", "Gemm"});
  first.step.metadata.push_back({"invocations", "2"});
  first.step.metadata.push_back({"reason", "OperatorKernel"});
  // Copied after the metadata is added, so both runs carry the same entries and differ only in
  // time, 40 and 60 cycles.
  CycleSample second = first;
  second.start_cycle = 100;
  second.end_cycle = 160;
  return ProfileReport{.clock_hz = 1500000000, .tiles = {{0, {first, second}}}};
}

}  // namespace kadu_profile::testing
