/*
 * Gives each exchange activity kind a fixed text and finds step and activity kinds again from a
 * text. Each search compares with the function that gives the texts, so the two directions agree.
 */
#include "kadu_json/kind_names.hpp"

namespace kadu_json {

using kadu_package::ExchangeActivityKind;
using kadu_package::ProfileStepKind;

std::string_view activity_kind_name(ExchangeActivityKind kind) noexcept {
  switch (kind) {
    case ExchangeActivityKind::Send:
      return "send";
    case ExchangeActivityKind::Receive:
      return "receive";
    case ExchangeActivityKind::PartnerBusy:
      return "partner_busy";
  }
  // Only a cast can produce another value; give it a text rather than none.
  return "unknown";
}

std::optional<ProfileStepKind> step_kind_from_name(std::string_view name) noexcept {
  for (const ProfileStepKind kind : k_step_kinds) {
    if (kadu_package::kind_name(kind) == name) {
      return kind;
    }
  }
  return std::nullopt;
}

// The match is exact: "send" gives Send, while "Send" or an empty name gives nullopt.
std::optional<ExchangeActivityKind> activity_kind_from_name(std::string_view name) noexcept {
  for (const ExchangeActivityKind kind : k_activity_kinds) {
    if (activity_kind_name(kind) == name) {
      return kind;
    }
  }
  return std::nullopt;
}

}  // namespace kadu_json
