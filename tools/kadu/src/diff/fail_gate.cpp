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
    "expected 'slower > N%' (percent change) or 'slower > N' (change in cycles), N a "
    "non-negative number";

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

bool above(const FailGate& gate, std::int64_t change, std::optional<double> percent) noexcept {
  if (gate.unit == FailGate::Unit::Cycles) {
    return static_cast<double>(change) > gate.threshold;
  }
  // No percent: the base was 0, so any growth is beyond every percentage.
  return percent ? *percent > gate.threshold : change > 0;
}

}  // namespace

Outcome<FailGate> parse_fail_gate(std::string_view text) {
  const std::string compact = without_spaces(text);
  const auto refuse = [&text] {
    return std::unexpected(
        usage_failure(fmt::format("--fail-if {}: {}", kadu_io::quoted(text), k_gate_forms)));
  };
  constexpr std::string_view k_lead = "slower>";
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
  if (error != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(gate.threshold)) {
    return refuse();
  }
  return gate;
}

bool trips(const FailGate& gate, const kadu_profile::GroupChange& group) noexcept {
  return group.status == kadu_profile::ChangeStatus::Slower &&
         above(gate, group.change, group.percent);
}

bool trips(const FailGate& gate, const kadu_profile::KeyChange& key) noexcept {
  return key.status == kadu_profile::ChangeStatus::Slower &&
         above(gate, key.median_change, key.median_percent);
}

std::string gate_message(std::string_view tripped, std::string_view text) {
  return fmt::format("--fail-if {}: {} slower beyond noise by more than the threshold",
                     kadu_io::quoted(text), tripped);
}

}  // namespace kadu_tool
