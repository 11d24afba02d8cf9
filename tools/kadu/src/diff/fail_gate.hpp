#pragma once

// The regression gate of `kadu diff --fail-if EXPR`: which changes make the
// command fail, so that a CI job stops on a regression beyond noise.

#include "failure.hpp"

#include <kadu_profile/diff.hpp>

#include <string>
#include <string_view>

namespace kadu_tool {

// The exit status of a diff whose gate fired: distinct from errors (1) and
// usage mistakes (2), so a CI job can tell a regression from a broken run.
inline constexpr int k_gate_status = 3;

// "slower > 5%" or "slower > 50": by how much a typical sample got longer,
// its Hodges-Lehmann shift, in percent of the base median or in cycles. The
// same measure the test looks at, whatever figure the diff ranks by: a
// kernel whose every run got longer trips it even when its phase cycles,
// which follow where and how often it ran, did not grow.
struct FailGate {
  enum class Unit { Percent, Cycles };
  Unit unit = Unit::Percent;
  double threshold = 0.0;  // >= 0, finite
};

// The gate `text` says, spaces anywhere between its words optional:
// "slower", ">", a non-negative decimal number, and "%" for a percent. A
// usage failure that shows the accepted forms for anything else.
[[nodiscard]] Outcome<FailGate> parse_fail_gate(std::string_view text);

// Whether `group` trips `gate`: it is "slower" (beyond noise, after the
// correction) and its shift is above the threshold. A slower group whose
// base median is 0 has no percent and trips every percent gate.
[[nodiscard]] bool trips(const FailGate& gate, const kadu_profile::GroupChange& group) noexcept;

// The same for a calibration key, on its cycles per invocation.
[[nodiscard]] bool trips(const FailGate& gate, const kadu_profile::KeyChange& key) noexcept;

// What a fired gate says on standard error: `tripped` ("2 groups", counted)
// and the gate as given.
[[nodiscard]] std::string gate_message(std::string_view tripped, std::string_view text);

}  // namespace kadu_tool
