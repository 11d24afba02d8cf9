/*
 * Turns a gate's text into a unit and a threshold, then tests compared groups and calibration keys
 * against them. parse_fail_gate strips blanks, matches the lead, takes off a percent sign and
 * converts the rest, with one shared refusal for every step that fails. Both trips overloads pass
 * their shift and base median to above, so groups and keys are measured by one rule.
 */
#include "diff/fail_gate.hpp"

#include <kadu_io/message_text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace kadu_tool {
namespace {

constexpr std::string_view k_gate_forms =
    "expected 'slower > N%' (a sample's shift in percent of the base median) or 'slower > N' "
    "(the shift in cycles), N a non-negative number";

// `text` without its spaces and tabs: every space is optional.
std::string without_spaces(std::string_view text) {
  std::string kept;
  for (const char byte : text) {
    if (byte != ' ' && byte != '\t') {
      kept += byte;
    }
  }
  return kept;
}

// Digits with an optional fraction: no sign, exponent, "inf" or "nan",
// which from_chars would take.
bool plain_decimal(std::string_view text) {
  const std::size_t point = text.find('.');
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char byte) {
      return std::isdigit(static_cast<unsigned char>(byte)) != 0;
    });
  };
  if (point == std::string_view::npos) {
    return digits(text);
  }
  return digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

// Whether a shift of `shift` cycles per sample on a base median of
// `base_median` passes the gate's threshold. A base median of 0 has no
// percent: any growth is beyond every percentage.
bool above(const FailGate& gate, double shift, std::uint64_t base_median) noexcept {
  if (gate.unit == FailGate::Unit::Cycles) {
    return shift > gate.threshold;
  }
  if (base_median == 0) {
    return shift > 0.0;
  }
  // The comparison is strict: a shift of 50 cycles on a base median of 1000 is 5 percent, which
  // does not pass a gate of 5% but passes one of 4%.
  return 100.0 * shift / static_cast<double>(base_median) > gate.threshold;
}

}  // namespace

Outcome<FailGate> parse_fail_gate(std::string_view text) {
  const std::string compact = without_spaces(text);
  const auto refuse = [&text] {
    return std::unexpected(
        usage_failure(fmt::format("--fail-if {}: {}", kadu_io::quoted(text), k_gate_forms)));
  };
  constexpr std::string_view k_lead = "slower>";
  // With blanks gone, "slower > 5%" reads "slower>5%", so one prefix covers every spacing.
  // "slower>=5" gets past it too, but leaves "=5", which plain_decimal refuses.
  if (!std::string_view(compact).starts_with(k_lead)) {
    return refuse();
  }
  std::string_view number = std::string_view(compact).substr(k_lead.size());
  FailGate gate;
  gate.unit = FailGate::Unit::Cycles;
  if (number.ends_with('%')) {
    gate.unit = FailGate::Unit::Percent;
    number.remove_suffix(1);
  }
  if (!plain_decimal(number)) {
    return refuse();
  }
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), gate.threshold);
  // A very long run of digits satisfies plain_decimal and can still exceed a double's range;
  // from_chars then reports an error and the gate is refused.
  if (error != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(gate.threshold)) {
    return refuse();
  }
  return gate;
}

bool trips(const FailGate& gate, const kadu_profile::GroupChange& group) noexcept {
  // The checks of test and base must stay ahead of the call, which dereferences both; a group
  // lacking either does not trip.
  return group.status == kadu_profile::ChangeStatus::Slower && group.test && group.base &&
         above(gate, group.test->shift, group.base->p50_cycles);
}

bool trips(const FailGate& gate, const kadu_profile::KeyChange& key) noexcept {
  return key.status == kadu_profile::ChangeStatus::Slower && key.test && key.base &&
         above(gate, key.test->shift, key.base->median_cycles);
}

std::string gate_message(std::string_view tripped, std::string_view text) {
  return fmt::format("--fail-if {}: {} slower beyond noise by more than the threshold",
                     kadu_io::quoted(text), tripped);
}

}  // namespace kadu_tool
