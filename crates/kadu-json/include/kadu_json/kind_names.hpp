#pragma once

#include <kadu_package/kadu_package.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace kadu_json {

// Every step kind and every activity kind, in declaration order.
inline constexpr std::array<kadu_package::ProfileStepKind, 4> k_step_kinds = {
    kadu_package::ProfileStepKind::Exchange, kadu_package::ProfileStepKind::Compute,
    kadu_package::ProfileStepKind::Synchronization, kadu_package::ProfileStepKind::Idle};
inline constexpr std::array<kadu_package::ExchangeActivityKind, 3> k_activity_kinds = {
    kadu_package::ExchangeActivityKind::Send, kadu_package::ExchangeActivityKind::Receive,
    kadu_package::ExchangeActivityKind::PartnerBusy};

// The text of an activity kind in profile files: "send", "receive" or
// "partner_busy". (Step kinds use kadu_package::kind_name.)
[[nodiscard]] std::string_view activity_kind_name(kadu_package::ExchangeActivityKind kind) noexcept;

// The kind whose text is exactly `name`; nothing for any other text.
[[nodiscard]] std::optional<kadu_package::ProfileStepKind> step_kind_from_name(
    std::string_view name) noexcept;
[[nodiscard]] std::optional<kadu_package::ExchangeActivityKind> activity_kind_from_name(
    std::string_view name) noexcept;

}  // namespace kadu_json
