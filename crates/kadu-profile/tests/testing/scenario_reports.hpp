#pragma once

#include <kadu_profile/kadu_profile.hpp>

namespace kadu_profile::testing {

// The fixed reports of the built-in scenarios, shared by the self-check and the
// fuzzers' seed corpus so that both start from the same inputs.

// Two tiles enter 20 cycles apart with an exchange, then run "gemm" together.
[[nodiscard]] ProfileReport skewed_entry_report();

// One tile whose counter wraps inside its first step, then computes "add".
[[nodiscard]] ProfileReport wrapped_counter_report();

// One tile running "add" twice, in blocks "0" and "1".
[[nodiscard]] ProfileReport two_block_report();

// Two "add" samples of 20 and 30 cycles on two tiles, started together.
[[nodiscard]] ProfileReport parallel_kernel_report();

// Two tiles each running "gemm" twice back to back in one phase.
[[nodiscard]] ProfileReport sequential_repeats_report();

// One tile running "gemm-f16" twice with "invocations" 2 and graph metadata.
[[nodiscard]] ProfileReport merged_invocations_report();

}  // namespace kadu_profile::testing
