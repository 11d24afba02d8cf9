#pragma once

// A rank test's fields as CSV columns, one list for the group and key forms.

#include "cell.hpp"

#include <kadu_profile/rank_test.hpp>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kadu_tool {

// "u", "z", "p_value", "adjusted_p_value", "shift", "shift_low",
// "shift_high": the JSON's test fields, in its order.
[[nodiscard]] std::span<const std::string_view> test_fields() noexcept;

// One cell per test_fields() entry onto `row`: unknown when untested.
void append_test_cells(std::vector<Cell>& row, const std::optional<kadu_profile::RankTest>& test,
                       std::optional<double> adjusted_p_value);

}  // namespace kadu_tool
